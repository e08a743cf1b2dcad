// The window-state file's rules without a window system: what of a file is kept, how a
// remembered place and size meet today's monitors, and what a geometry change writes; then
// the facility over them on the in-memory backend.
#include "framework/testing/testing.h"
#include "framework/window_state.h"
#include "support/files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>

namespace fw::window_state {
namespace {

using nlohmann::json;

TEST(WindowStateFile, KeepsOnlyOwnValuesOfTheirTypeAndRange)
{
    struct Case {
        const char* text;
        const char* kept;
        const char* why; // nullptr: all kept
    };
    const Case cases[] = {
        { R"({"main":{"width":800,"height":600,"x":-20,"y":10,"maximized":true,"fullscreen":false}})",
            R"({"main":{"width":800,"height":600,"x":-20,"y":10,"maximized":true,"fullscreen":false}})",
            nullptr },
        { "", "{}", "not JSON" },
        { "{\"main\":", "{}", "not JSON" },
        { "[1,2]", "{}", "not a JSON object" },
        { R"({"main":{"width":0,"height":-5,"x":"1","y":1.5,"maximized":1,"visible":true}})",
            R"({"main":{}})", "unknown or wrongly typed values" },
        { R"({"main":{"width":4294967296,"x":-2147483648,"y":2147483648}})", R"({"main":{"x":-2147483648}})",
            "unknown or wrongly typed values" },
        { R"({"main":[],"":{"width":1},"ok":{"height":2}})", R"({"ok":{"height":2}})",
            "unknown or wrongly typed values" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto loaded = parse(c.text);
        EXPECT_EQ(loaded.state, json::parse(c.kept));
        if (c.why)
            EXPECT_EQ(loaded.unusable, c.why);
        else
            EXPECT_FALSE(loaded.unusable);
    }
}

TEST(WindowStateFile, KeepsAtMostSixteenWindowsWithShortLabels)
{
    json file = json::object();
    for (int i = 0; i < 20; ++i)
        file[fmt::format("w{}", i)] = { { "width", 10 } };
    file[std::string(65, 'a')] = { { "width", 10 } };
    auto loaded = parse(file.dump());
    EXPECT_EQ(loaded.state.size(), MAX_WINDOWS);
    EXPECT_FALSE(loaded.state.contains(std::string(65, 'a')));
    EXPECT_TRUE(loaded.unusable);
    EXPECT_TRUE(
        parse(json { { std::string(64, 'a'), json::object() } }.dump()).state.contains(std::string(64, 'a')));
}

TEST(WindowStateRestore, FitsSizeToAllMonitorsAndPlacesOnlyWhereReachable)
{
    const Rect two[] = { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } };
    auto r = restore(json::parse(R"({"width":9000,"height":700,"x":2000,"y":100,"fullscreen":true})"), two);
    EXPECT_EQ(r.width, 3200); // both monitors side by side
    EXPECT_EQ(r.height, 700);
    EXPECT_EQ(r.x, 2000);
    EXPECT_EQ(r.y, 100);
    EXPECT_TRUE(r.fullscreen);
    EXPECT_FALSE(r.maximized);

    // A place off every monitor is not restored; the size still is.
    r = restore(json::parse(R"({"width":800,"height":600,"x":5000,"y":100})"), two);
    EXPECT_EQ(r.width, 800);
    EXPECT_FALSE(r.x);
    EXPECT_FALSE(r.y);

    // Without monitors: sizes as remembered, no place.
    r = restore(json::parse(R"({"width":9000,"height":9000,"x":0,"y":0,"maximized":true})"), {});
    EXPECT_EQ(r.width, 9000);
    EXPECT_FALSE(r.x);
    EXPECT_TRUE(r.maximized);

    // Half a place is no place; an entry that is not an object restores nothing.
    EXPECT_FALSE(restore(json::parse(R"({"x":10})"), two).x);
    r = restore(json::array(), two);
    EXPECT_FALSE(r.width || r.x || r.maximized || r.fullscreen);
}

TEST(WindowStateRestore, NeedsACornerOfThirtyTwoPixelsOnOneMonitor)
{
    const Rect one[] = { { 0, 0, 1000, 800 } };
    EXPECT_TRUE(on_some_monitor(1000 - 32, 800 - 32, 100, 100, one));
    EXPECT_FALSE(on_some_monitor(1000 - 31, 0, 100, 100, one));
    EXPECT_FALSE(on_some_monitor(-100 + 31, 0, 100, 100, one));
    EXPECT_TRUE(on_some_monitor(-100 + 32, 0, 100, 100, one));
    // Near the ends of the int range nothing wraps into a false yes.
    EXPECT_FALSE(on_some_monitor(INT_MAX, INT_MAX, INT_MAX, INT_MAX, one));
    EXPECT_FALSE(on_some_monitor(INT_MIN, INT_MIN, INT_MAX, INT_MAX, one));
    const Rect far[] = { { INT_MAX - 100, INT_MAX - 100, 100, 100 } };
    EXPECT_TRUE(on_some_monitor(INT_MAX - 50, INT_MAX - 50, INT_MAX, INT_MAX, far));
}

TEST(WindowStateRecord, KeepsTheNormalPlaceWhileMaximizedFullScreenOrMinimized)
{
    json entry; // not yet an object
    EXPECT_TRUE(record(entry, { 10, 20, 800, 600, false, false }, false));
    EXPECT_EQ(entry,
        json::parse(R"({"x":10,"y":20,"width":800,"height":600,"maximized":false,"fullscreen":false})"));
    EXPECT_FALSE(record(entry, { 10, 20, 800, 600, false, false }, false)); // nothing new

    EXPECT_TRUE(record(entry, { 0, 0, 1920, 1080, true, false }, false));
    EXPECT_EQ(entry["width"], 800);
    EXPECT_EQ(entry["maximized"], true);
    EXPECT_TRUE(record(entry, { 0, 0, 1920, 1080, false, true }, false));
    EXPECT_EQ(entry["x"], 10);
    EXPECT_EQ(entry["fullscreen"], true);
    EXPECT_TRUE(record(entry, { -32000, -32000, 160, 30, false, false }, true));
    EXPECT_EQ(entry["x"], 10);
    EXPECT_EQ(entry["width"], 800);

    // A size of nothing (a window not yet mapped) keeps the remembered one; the place moves.
    EXPECT_TRUE(record(entry, { 5, 6, 0, 0, false, false }, false));
    EXPECT_EQ(entry["width"], 800);
    EXPECT_EQ(entry["x"], 5);
}

TEST(WindowStateFile, WhatIsRecordedReadsBackWhole)
{
    json state = json::object();
    record(state["main"], { -5, 40, 1024, 700, true, false }, false);
    record(state["about"], { 1, 2, 300, 200, false, false }, false);
    auto loaded = parse(state.dump(2));
    EXPECT_FALSE(loaded.unusable);
    EXPECT_EQ(loaded.state, state);
}

// ---- the facility on the in-memory backend ------------------------------------------------

struct StateApp {
    StateApp()
    {
        fw::Builder builder({ "app" });
        builder.window_state(".window-state.json");
        app = fw::testing::build(std::move(builder), fw::testing::make_test_context());
        std::filesystem::create_directories(file().parent_path());
    }
    std::filesystem::path file() { return app->paths().root() / "config" / ".window-state.json"; }
    std::shared_ptr<fw::testing::TestWindow> create(const std::string& label)
    {
        fw::WindowConfig config;
        config.label = label;
        config.inner_size = { 640, 480 };
        config.visible = false;
        EXPECT_TRUE(app->create_window(config).ok()) << label;
        return app->window(label);
    }
    json saved() { return json::parse(tovra::testing::read_file(file()), nullptr, false); }

    fw::testing::LogCapture logs;
    std::shared_ptr<fw::testing::TestApp> app;
};

TEST(WindowStateFacility, RestoresEachWindowOnTodaysMonitors)
{
    StateApp t;
    t.app->set_display_scale(2.0);
    t.app->set_monitors({ { 0, 0, 1920, 1080 } });
    tovra::testing::write_file(t.file(),
        json {
            { "main",
                { { "width", 800 }, { "height", 600 }, { "x", 100 }, { "y", 50 }, { "maximized", true } } },
            { "gone", { { "width", 5000 }, { "height", 300 }, { "x", 4000 }, { "y", 0 } } } }
            .dump());

    auto main = t.create("main");
    EXPECT_EQ(main->inner_size().wait().value(), (fw::PhysicalSize { 1600, 1200 })); // logical 800 x 600
    EXPECT_EQ(main->geometry().x, 100);
    EXPECT_EQ(main->geometry().y, 50);
    EXPECT_TRUE(main->is_maximized().wait().value());
    // Off every monitor and wider than all of them: fitted, and left where it starts.
    auto gone = t.create("gone");
    EXPECT_EQ(gone->geometry().width, 1920);
    EXPECT_EQ(gone->geometry().x, 0);
    // No entry: as configured.
    EXPECT_EQ(t.create("new")->geometry().width, 640);
    // Restoring is no change: nothing is written.
    t.app->drain();
    EXPECT_EQ(t.saved()["main"].value("x", 0), 100);
    EXPECT_FALSE(t.saved()["main"].contains("fullscreen"));
    EXPECT_TRUE(t.logs.records().empty());
}

TEST(WindowStateFacility, WritesChangesWhenTheQueueRunsAndAtExit)
{
    StateApp t;
    auto main = t.create("main");
    main->resize({ 1000, 700 });
    main->move(30, 40);
    EXPECT_FALSE(std::filesystem::exists(t.file()));
    EXPECT_EQ(t.app->drain(), 1u); // one write for both changes
    EXPECT_EQ(t.saved(),
        (json { { "main",
            { { "width", 1000 }, { "height", 700 }, { "x", 30 }, { "y", 40 }, { "maximized", false },
                { "fullscreen", false } } } }));

    // Maximized: the normal size is kept; the write waits for the queue, or the exit.
    main->set_maximized(true);
    main->resize({ 1920, 1080 });
    t.app->exit(0);
    EXPECT_TRUE(t.saved()["main"]["maximized"]);
    EXPECT_EQ(t.saved()["main"]["width"], 1000);
}

TEST(WindowStateFacility, AnUnusableFileIsAWarningAndIsReplaced)
{
    StateApp t;
    tovra::testing::write_file(t.file(), R"({"main": {"width": "wide", "height": 300}, "other": 7})");
    auto main = t.create("main");
    EXPECT_EQ(main->geometry().width, 640);
    auto warnings = t.logs.matching("window state: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, fw::log::Level::Warn);
    EXPECT_NE(warnings[0].message.find("is not usable (unknown or wrongly typed values)"), std::string::npos);
    t.app->exit(0);
    EXPECT_EQ(t.saved(), (json { { "main", { { "height", 300 } } } }));

    // A file that can't be written is a warning too.
    StateApp u;
    std::filesystem::create_directories(u.file()); // a directory stands in its place
    u.create("main")->resize({ 800, 600 });
    u.app->drain();
    EXPECT_EQ(u.logs.matching("window state: cannot save ").size(), 1u);
}

} // namespace
} // namespace fw::window_state
