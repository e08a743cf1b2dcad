#include "url/parser.h"
#include "url/encoding.h"
#include "url/host.h"

#include <algorithm>

namespace url {

using namespace detail;

namespace {

constexpr const char* NO_BASE = "relative URL without a base";
constexpr const char* INVALID_PORT = "invalid port number";

constexpr int EOF_CODE_POINT = -1;

// https://url.spec.whatwg.org/#c0-control-or-space
bool is_c0_control_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s)
{
    // A Windows drive letter is two code points, of which the first is an ASCII alpha and the
    // second is either U+003A (:) or U+007C (|).
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s)
{
    // A normalized Windows drive letter is a Windows drive letter of which the second code point
    // is U+003A (:).
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s)
{
    // 1. its length is greater than or equal to 2;
    // 2. its first two code points are a Windows drive letter;
    // 3. its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view s)
{
    // A single-dot URL path segment is a URL path segment that is "." or an ASCII
    // case-insensitive match for "%2e".
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view s)
{
    // A double-dot URL path segment is a URL path segment that is ".." or an ASCII
    // case-insensitive match for ".%2e", "%2e.", or "%2e%2e".
    switch (s.size()) {
    case 2:
        return s == "..";
    case 4:
        return equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.");
    case 6:
        return equals_ignoring_ascii_case(s, "%2e%2e");
    default:
        return false;
    }
}

} // namespace

bool Parser::is_special_scheme(std::string_view scheme)
{
    // A special scheme is a scheme listed below: "ftp", "file", "http", "https", "ws", "wss".
    switch (scheme.size()) {
    case 2:
        return scheme == "ws";
    case 3:
        return scheme == "ftp" || scheme == "wss";
    case 4:
        return scheme == "http" || scheme == "file";
    case 5:
        return scheme == "https";
    default:
        return false;
    }
}

std::optional<uint16_t> Parser::default_port(std::string_view scheme)
{
    // "ftp" 21, "file" null, "http" 80, "https" 443, "ws" 80, "wss" 443.
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::string_view Parser::first_path_segment(const Url& url)
{
    if (url.m_path.empty())
        return {};
    std::string_view path = url.m_path;
    size_t end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

size_t Parser::path_size(const Url& url)
{
    return static_cast<size_t>(std::count(url.m_path.begin(), url.m_path.end(), '/'));
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path(Url& url)
{
    // 1. Assert: url does not have an opaque path.
    // 2. Let path be url's path.
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
    //    letter, then return.
    if (url.m_scheme == "file" && path_size(url) == 1
        && is_normalized_windows_drive_letter(first_path_segment(url)))
        return;
    // 4. Remove path's last item, if any.
    if (!url.m_path.empty())
        url.m_path.erase(url.m_path.rfind('/'));
}

// Most URLs the program sees are absolute http(s) URLs in plain ASCII that need no
// percent-encoding, no IDNA, no IPv4 parsing and no dot-segment removal. For those the state
// machine would copy every byte as it is: this does the same in one pass with fewer copies.
// Anything else, down to a single unusual byte, returns false and goes through the full parser,
// so the result is always the basic URL parser's.
bool Parser::parse_plain_http(std::string_view input, Url& url)
{
    size_t i;
    bool https;
    auto starts_with_ci = [&](std::string_view prefix) {
        if (input.size() < prefix.size())
            return false;
        for (size_t k = 0; k < prefix.size(); ++k) {
            if (ascii_lower(input[k]) != prefix[k])
                return false;
        }
        return true;
    };
    if (starts_with_ci("https://")) {
        https = true;
        i = 8;
    } else if (starts_with_ci("http://")) {
        https = false;
        i = 7;
    } else {
        return false;
    }
    const size_t n = input.size();
    // Leading or trailing C0 control or space is trimmed by the full parser.
    if (n == 0 || is_c0_control_or_space(input[0]) || is_c0_control_or_space(input[n - 1]))
        return false;

    // Host: letters, digits, "-" and "." only; no credentials, no IPv6, no "%".
    const size_t host_start = i;
    while (i < n) {
        char c = input[i];
        if (is_ascii_alphanumeric(c) || c == '-' || c == '.')
            ++i;
        else
            break;
    }
    const size_t host_end = i;
    if (host_end == host_start)
        return false;
    // A last label that starts with a digit may make the host an IPv4 address.
    std::string_view host = input.substr(host_start, host_end - host_start);
    std::string_view trimmed_host = host.back() == '.' ? host.substr(0, host.size() - 1) : host;
    size_t last_dot = trimmed_host.rfind('.');
    std::string_view last_label
        = last_dot == std::string_view::npos ? trimmed_host : trimmed_host.substr(last_dot + 1);
    if (!last_label.empty() && is_ascii_digit(last_label[0]))
        return false;

    // Port: one or more digits, at most 65535.
    std::optional<uint16_t> port;
    if (i < n && input[i] == ':') {
        ++i;
        uint32_t value = 0;
        size_t digits = 0;
        while (i < n && is_ascii_digit(input[i])) {
            value = value * 10 + static_cast<uint32_t>(input[i] - '0');
            if (value > 0xFFFF)
                return false;
            ++i;
            ++digits;
        }
        if (digits == 0)
            return false;
        if (value != (https ? 443u : 80u))
            port = static_cast<uint16_t>(value);
    }
    if (i < n && input[i] != '/' && input[i] != '?' && input[i] != '#')
        return false;

    // Path: no byte to encode, no "\\", and no segment that could be a dot segment.
    const size_t path_start = i;
    while (i < n && input[i] != '?' && input[i] != '#') {
        auto c = static_cast<unsigned char>(input[i]);
        if (c == '/') {
            if (i + 1 < n && (input[i + 1] == '.' || input[i + 1] == '%'))
                return false;
        } else if (c == '\\' || in_encode_set(c, PathSet)) {
            return false;
        }
        ++i;
    }
    const size_t path_end = i;

    size_t query_start = std::string_view::npos, query_end = std::string_view::npos;
    if (i < n && input[i] == '?') {
        query_start = ++i;
        while (i < n && input[i] != '#') {
            if (in_encode_set(static_cast<unsigned char>(input[i]), SpecialQuerySet))
                return false;
            ++i;
        }
        query_end = i;
    }
    size_t fragment_start = std::string_view::npos;
    if (i < n && input[i] == '#') {
        fragment_start = ++i;
        for (; i < n; ++i) {
            if (in_encode_set(static_cast<unsigned char>(input[i]), FragmentSet))
                return false;
        }
    }

    url.m_scheme = https ? "https" : "http";
    std::string& host_out = url.m_host.emplace(host);
    for (char& c : host_out)
        c = ascii_lower(c);
    url.m_port = port;
    if (path_end == path_start)
        url.m_path.assign(1, '/'); // not = "/": GCC 12 at -O3 warns falsely (-Wrestrict) about that
    else
        url.m_path.assign(input.substr(path_start, path_end - path_start));
    if (query_start != std::string_view::npos)
        url.m_query.emplace(input.substr(query_start, query_end - query_start));
    if (fragment_start != std::string_view::npos)
        url.m_fragment.emplace(input.substr(fragment_start));
    return true;
}

ParseResult Parser::basic_parse(std::string_view input, const Url* base)
{
    Url url;
    // An absolute http(s) URL does not depend on the base.
    if (parse_plain_http(input, url)) [[likely]]
        return url;
    if (const char* error = run(input, base, url, std::nullopt))
        return ParseResult::failure(error);
    return url;
}

ParseResult Parser::basic_parse_full(std::string_view input, const Url* base)
{
    Url url;
    if (const char* error = run(input, base, url, std::nullopt))
        return ParseResult::failure(error);
    return url;
}

const char* Parser::basic_parse(std::string_view input, Url& url, State state_override)
{
    return run(input, nullptr, url, state_override);
}

// https://url.spec.whatwg.org/#concept-basic-url-parser
// Runs over UTF-8 bytes rather than code points: every branch of the state machine tests ASCII
// only, and percent-encoding the bytes of a code point one by one gives the same output.
const char* Parser::run(
    std::string_view input, const Url* base, Url& url, std::optional<State> state_override)
{
    // 1. If url is not given:
    if (!state_override) {
        // 1. Set url to a new URL. (The caller passes a fresh one.)
        // 2. If input contains any leading or trailing C0 control or space, invalid-URL-unit
        //    validation error.
        // 3. Remove any leading and trailing C0 control or space from input.
        while (!input.empty() && is_c0_control_or_space(input.front()))
            input.remove_prefix(1);
        while (!input.empty() && is_c0_control_or_space(input.back()))
            input.remove_suffix(1);
    }
    // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
    // 3. Remove all ASCII tab or newline from input.
    std::string without_tabs;
    bool non_ascii = false;
    bool has_tab_or_newline = false;
    for (char c : input) {
        non_ascii |= static_cast<unsigned char>(c) >= 0x80;
        has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
    }
    if (has_tab_or_newline) [[unlikely]] {
        without_tabs.reserve(input.size());
        for (char c : input) {
            if (c != '\t' && c != '\n' && c != '\r')
                without_tabs += c;
        }
        input = without_tabs;
    }
    // The input is a string of scalar values; bytes that are not UTF-8 become U+FFFD, as they
    // would when a byte string is turned into one.
    std::string scalar_values;
    if (non_ascii && !is_valid_utf8(input)) [[unlikely]] {
        scalar_values = utf8_decode_without_bom(input);
        input = scalar_values;
    }

    // 4. Let state be state override if given, or scheme start state otherwise.
    State state = state_override.value_or(State::SchemeStart);
    // 5. Set encoding to UTF-8. (No other encoding is used here.)
    // 6. Let buffer be the empty string.
    std::string buffer;
    // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // 8. Let pointer be a pointer for input.
    const auto size = static_cast<ptrdiff_t>(input.size());
    ptrdiff_t pointer = 0;

    bool special = is_special_scheme(url.m_scheme);
    auto remaining_starts_with = [&](char c) { return pointer + 1 < size && input[pointer + 1] == c; };
    auto set_scheme = [&](std::string scheme) {
        url.m_scheme = std::move(scheme);
        special = is_special_scheme(url.m_scheme);
    };

    // 9. Keep running the following state machine by switching on state. If after a run pointer
    //    points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
    //    continue with the state machine.
    for (;; ++pointer) {
        const int c = pointer < size ? static_cast<unsigned char>(input[pointer]) : EOF_CODE_POINT;
        switch (state) {
        // https://url.spec.whatwg.org/#scheme-start-state
        case State::SchemeStart:
            // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower(static_cast<char>(c));
                state = State::Scheme;
            }
            // 2. Otherwise, if state override is not given, set state to no scheme state and
            //    decrease pointer by 1.
            else {
                state = State::NoScheme;
                --pointer;
            }
            // 3. Otherwise, return failure. (No setter starts here.)
            break;

        // https://url.spec.whatwg.org/#scheme-state
        case State::Scheme:
            // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
            //    lowercased, to buffer.
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer += ascii_lower(static_cast<char>(c));
            }
            // 2. Otherwise, if c is U+003A (:), then:
            else if (c == ':') {
                // 1. If state override is given, then: ... (No setter starts here.)
                // 2. Set url's scheme to buffer.
                set_scheme(std::move(buffer));
                // 3. If state override is given, then: ... return. (No setter starts here.)
                // 4. Set buffer to the empty string.
                buffer.clear();
                // 5. If url's scheme is "file", then:
                if (url.m_scheme == "file") {
                    // 1. If remaining does not start with "//", special-scheme-missing-following-solidus
                    //    validation error.
                    // 2. Set state to file state.
                    state = State::File;
                }
                // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's scheme:
                else if (special && base && base->m_scheme == url.m_scheme) {
                    // 1. Assert: base is special (and therefore does not have an opaque path).
                    // 2. Set state to special relative or authority state.
                    state = State::SpecialRelativeOrAuthority;
                }
                // 7. Otherwise, if url is special, set state to special authority slashes state.
                else if (special) {
                    state = State::SpecialAuthoritySlashes;
                }
                // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or
                //    authority state and increase pointer by 1.
                else if (remaining_starts_with('/')) {
                    state = State::PathOrAuthority;
                    ++pointer;
                }
                // 9. Otherwise, set url's path to the empty string and set state to opaque path state.
                else {
                    url.m_path.clear();
                    url.m_opaque_path = true;
                    state = State::OpaquePath;
                }
            }
            // 3. Otherwise, if state override is not given, set buffer to the empty string, state to
            //    no scheme state, and start over (from the first code point in input).
            else {
                buffer.clear();
                state = State::NoScheme;
                pointer = -1;
            }
            // 4. Otherwise, return failure. (No setter starts here.)
            break;

        // https://url.spec.whatwg.org/#no-scheme-state
        case State::NoScheme:
            // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
            //    missing-scheme-non-relative-URL validation error, return failure.
            if (!base || (base->m_opaque_path && c != '#'))
                return NO_BASE;
            // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
            //    base's scheme, url's path to base's path, url's query to base's query, url's
            //    fragment to the empty string, and set state to fragment state.
            if (base->m_opaque_path && c == '#') {
                set_scheme(base->m_scheme);
                url.m_path = base->m_path;
                url.m_opaque_path = true;
                url.m_query = base->m_query;
                url.m_fragment = std::string();
                state = State::Fragment;
            }
            // 3. Otherwise, if base's scheme is not "file", set state to relative state and decrease
            //    pointer by 1.
            else if (base->m_scheme != "file") {
                state = State::Relative;
                --pointer;
            }
            // 4. Otherwise, set state to file state and decrease pointer by 1.
            else {
                state = State::File;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#special-relative-or-authority-state
        case State::SpecialRelativeOrAuthority:
            // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
            //    authority ignore slashes state and increase pointer by 1.
            if (c == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            }
            // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
            //    relative state and decrease pointer by 1.
            else {
                state = State::Relative;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#path-or-authority-state
        case State::PathOrAuthority:
            // 1. If c is U+002F (/), then set state to authority state.
            if (c == '/') {
                state = State::Authority;
            }
            // 2. Otherwise, set state to path state, and decrease pointer by 1.
            else {
                state = State::Path;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#relative-state
        case State::Relative:
            // 1. Assert: base's scheme is not "file".
            // 2. Set url's scheme to base's scheme.
            set_scheme(base->m_scheme);
            // 3. If c is U+002F (/), then set state to relative slash state.
            if (c == '/') {
                state = State::RelativeSlash;
            }
            // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus validation
            //    error, set state to relative slash state.
            else if (special && c == '\\') {
                state = State::RelativeSlash;
            }
            // 5. Otherwise:
            else {
                // 1. Set url's username to base's username, url's password to base's password,
                //    url's host to base's host, url's port to base's port, url's path to a clone of
                //    base's path, and url's query to base's query.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                // 2. If c is U+003F (?), then set url's query to the empty string, and state to
                //    query state.
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                }
                // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
                //    to fragment state.
                else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
                // 4. Otherwise, if c is not the EOF code point:
                else if (c != EOF_CODE_POINT) {
                    // 1. Set url's query to null.
                    url.m_query.reset();
                    // 2. Shorten url's path.
                    shorten_path(url);
                    // 3. Set state to path state and decrease pointer by 1.
                    state = State::Path;
                    --pointer;
                }
            }
            break;

        // https://url.spec.whatwg.org/#relative-slash-state
        case State::RelativeSlash:
            // 1. If url is special and c is U+002F (/) or U+005C (\), then:
            if (special && (c == '/' || c == '\\')) {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to special authority ignore slashes state.
                state = State::SpecialAuthorityIgnoreSlashes;
            }
            // 2. Otherwise, if c is U+002F (/), then set state to authority state.
            else if (c == '/') {
                state = State::Authority;
            }
            // 3. Otherwise, set url's username to base's username, url's password to base's
            //    password, url's host to base's host, url's port to base's port, state to path
            //    state, and then, decrease pointer by 1.
            else {
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                state = State::Path;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#special-authority-slashes-state
        case State::SpecialAuthoritySlashes:
            // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
            //    authority ignore slashes state and increase pointer by 1.
            if (c == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            }
            // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
            //    special authority ignore slashes state and decrease pointer by 1.
            else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
        case State::SpecialAuthorityIgnoreSlashes:
            // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
            //    decrease pointer by 1.
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            // 2. Otherwise, special-scheme-missing-following-solidus validation error.
            break;

        // https://url.spec.whatwg.org/#authority-state
        case State::Authority:
            // 1. If c is U+0040 (@), then:
            if (c == '@') {
                // 1. Invalid-credentials validation error.
                // 2. If atSignSeen is true, then prepend "%40" to buffer.
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                // 3. Set atSignSeen to true.
                at_sign_seen = true;
                // 4. For each codePoint in buffer:
                for (char code_point : buffer) {
                    // 1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
                    //    passwordTokenSeen to true and continue.
                    if (code_point == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    // 2. Let encodedCodePoints be the result of running UTF-8 percent-encode
                    //    codePoint using the userinfo percent-encode set.
                    // 3. If passwordTokenSeen is true, then append encodedCodePoints to url's password.
                    // 4. Otherwise, append encodedCodePoints to url's username.
                    std::string& target = password_token_seen ? url.m_password : url.m_username;
                    utf8_percent_encode(target, std::string_view(&code_point, 1), UserinfoSet);
                }
                // 5. Set buffer to the empty string.
                buffer.clear();
            }
            // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
            //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\), then:
            else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // 1. If atSignSeen is true and buffer is the empty string, host-missing validation
                //    error, return failure.
                if (at_sign_seen && buffer.empty())
                    return EMPTY_HOST;
                // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty
                //    string, and set state to host state.
                pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            }
            // 3. Otherwise, append c to buffer.
            // (Together with the code points after it that would land here too.)
            else {
                ptrdiff_t end = pointer + 1;
                while (end < size) {
                    char next = input[end];
                    if (next == '@' || next == '/' || next == '?' || next == '#' || next == '\\')
                        break;
                    ++end;
                }
                buffer.append(input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)));
                pointer = end - 1;
            }
            break;

        // https://url.spec.whatwg.org/#host-state
        case State::Host:
            // 1. If state override is given and url's scheme is "file", then decrease pointer by 1
            //    and set state to file host state. (No setter starts here.)
            // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
            if (c == ':' && !inside_brackets) {
                // 1. If buffer is the empty string, host-missing validation error, return failure.
                if (buffer.empty())
                    return EMPTY_HOST;
                // 2. If state override is given and state override is hostname state, then return
                //    failure. (No setter starts here.)
                // 3. Let host be the result of host parsing buffer with url is not special.
                auto host = parse_host(buffer, !special);
                // 4. If host is failure, then return failure.
                if (!host.ok())
                    return host.error;
                // 5. Set url's host to host, buffer to the empty string, and state to port state.
                url.m_host = std::move(host.host);
                buffer.clear();
                state = State::Port;
            }
            // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
            //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\), then decrease
            //    pointer by 1, and then:
            else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                --pointer;
                // 1. If url is special and buffer is the empty string, host-missing validation
                //    error, return failure.
                if (special && buffer.empty())
                    return EMPTY_HOST;
                // 2. Otherwise, if state override is given, buffer is the empty string, and either
                //    url includes credentials or url's port is non-null, return failure.
                //    (No setter starts here.)
                // 3. Let host be the result of host parsing buffer with url is not special.
                auto host = parse_host(buffer, !special);
                // 4. If host is failure, then return failure.
                if (!host.ok())
                    return host.error;
                // 5. Set url's host to host, buffer to the empty string, and state to path start state.
                url.m_host = std::move(host.host);
                buffer.clear();
                state = State::PathStart;
                // 6. If state override is given, then return. (No setter starts here.)
            }
            // 4. Otherwise:
            else {
                // 1. If c is U+005B ([), then set insideBrackets to true.
                if (c == '[')
                    inside_brackets = true;
                // 2. If c is U+005D (]), then set insideBrackets to false.
                if (c == ']')
                    inside_brackets = false;
                // 3. Append c to buffer.
                // (Together with the code points after it that would land here too.)
                ptrdiff_t end = pointer + 1;
                while (end < size) {
                    char next = input[end];
                    if (next == ':' || next == '/' || next == '?' || next == '#' || next == '\\'
                        || next == '[' || next == ']')
                        break;
                    ++end;
                }
                buffer.append(input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)));
                pointer = end - 1;
            }
            break;

        // https://url.spec.whatwg.org/#port-state
        case State::Port:
            // 1. If c is an ASCII digit, append c to buffer.
            if (is_ascii_digit(c)) {
                buffer += static_cast<char>(c);
            }
            // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
            //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); or state override
            //    is given, then:
            else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
                // 1. If buffer is not the empty string:
                if (!buffer.empty()) {
                    // 1. Let port be the mathematical integer value that is represented by buffer
                    //    in radix-10 using ASCII digits for digits with values 0 through 9.
                    uint32_t port = 0;
                    for (char digit : buffer) {
                        port = port * 10 + static_cast<uint32_t>(digit - '0');
                        // 2. If port is not a 16-bit unsigned integer, port-out-of-range validation
                        //    error, return failure.
                        if (port > 0xFFFF)
                            return INVALID_PORT;
                    }
                    // 3. Set url's port to null, if port is url's scheme's default port; otherwise
                    //    to port.
                    if (default_port(url.m_scheme) == port)
                        url.m_port.reset();
                    else
                        url.m_port = static_cast<uint16_t>(port);
                    // 4. Set buffer to the empty string.
                    buffer.clear();
                    // 5. If state override is given, then return. (No setter starts here.)
                }
                // 2. If state override is given, then return failure. (No setter starts here.)
                // 3. Set state to path start state and decrease pointer by 1.
                state = State::PathStart;
                --pointer;
            }
            // 3. Otherwise, port-invalid validation error, return failure.
            else {
                return INVALID_PORT;
            }
            break;

        // https://url.spec.whatwg.org/#file-state
        case State::File:
            // 1. Set url's scheme to "file".
            set_scheme("file");
            // 2. Set url's host to the empty string.
            url.m_host = std::string();
            // 3. If c is U+002F (/) or U+005C (\), then:
            if (c == '/' || c == '\\') {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to file slash state.
                state = State::FileSlash;
            }
            // 4. Otherwise, if base is non-null and base's scheme is "file":
            else if (base && base->m_scheme == "file") {
                // 1. Set url's host to base's host, url's path to a clone of base's path, and url's
                //    query to base's query.
                url.m_host = base->m_host;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                // 2. If c is U+003F (?), then set url's query to the empty string and state to
                //    query state.
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                }
                // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
                //    to fragment state.
                else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
                // 4. Otherwise, if c is not the EOF code point:
                else if (c != EOF_CODE_POINT) {
                    // 1. Set url's query to null.
                    url.m_query.reset();
                    // 2. If the code point substring from pointer to the end of input does not start
                    //    with a Windows drive letter, then shorten url's path.
                    if (!starts_with_windows_drive_letter(input.substr(static_cast<size_t>(pointer))))
                        shorten_path(url);
                    // 3. Otherwise: file-invalid-Windows-drive-letter validation error, set url's
                    //    path to « ».
                    else
                        url.m_path.clear();
                    // 4. Set state to path state and decrease pointer by 1.
                    state = State::Path;
                    --pointer;
                }
            }
            // 5. Otherwise, set state to path state, and decrease pointer by 1.
            else {
                state = State::Path;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#file-slash-state
        case State::FileSlash:
            // 1. If c is U+002F (/) or U+005C (\), then:
            if (c == '/' || c == '\\') {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to file host state.
                state = State::FileHost;
            }
            // 2. Otherwise:
            else {
                // 1. If base is non-null and base's scheme is "file", then:
                if (base && base->m_scheme == "file") {
                    // 1. Set url's host to base's host.
                    url.m_host = base->m_host;
                    // 2. If the code point substring from pointer to the end of input does not start
                    //    with a Windows drive letter and base's path[0] is a normalized Windows drive
                    //    letter, then append base's path[0] to url's path.
                    std::string_view base_first = first_path_segment(*base);
                    if (!starts_with_windows_drive_letter(input.substr(static_cast<size_t>(pointer)))
                        && !base->m_path.empty() && is_normalized_windows_drive_letter(base_first)) {
                        url.m_path += '/';
                        url.m_path += base_first;
                    }
                }
                // 2. Set state to path state, and decrease pointer by 1.
                state = State::Path;
                --pointer;
            }
            break;

        // https://url.spec.whatwg.org/#file-host-state
        case State::FileHost:
            // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#), then
            //    decrease pointer by 1 and then:
            if (c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                // 1. If state override is not given and buffer is a Windows drive letter,
                //    file-invalid-Windows-drive-letter-host validation error, set state to path state.
                //    (buffer is not reset here and instead used in the path state.)
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path;
                }
                // 2. Otherwise, if buffer is the empty string, then:
                else if (buffer.empty()) {
                    // 1. Set url's host to the empty string.
                    url.m_host = std::string();
                    // 2. If state override is given, then return. (No setter starts here.)
                    // 3. Set state to path start state.
                    state = State::PathStart;
                }
                // 3. Otherwise, run these steps:
                else {
                    // 1. Let host be the result of host parsing buffer with url is not special.
                    auto host = parse_host(buffer, !special);
                    // 2. If host is failure, then return failure.
                    if (!host.ok())
                        return host.error;
                    // 3. If host is "localhost", then set host to the empty string.
                    if (host.host == "localhost")
                        host.host.clear();
                    // 4. Set url's host to host.
                    url.m_host = std::move(host.host);
                    // 5. If state override is given, then return. (No setter starts here.)
                    // 6. Set buffer to the empty string and state to path start state.
                    buffer.clear();
                    state = State::PathStart;
                }
            }
            // 2. Otherwise, append c to buffer.
            else {
                buffer += static_cast<char>(c);
            }
            break;

        // https://url.spec.whatwg.org/#path-start-state
        case State::PathStart:
            // 1. If url is special, then:
            if (special) {
                // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. Set state to path state.
                state = State::Path;
                // 3. If c is neither U+002F (/) nor U+005C (\), then decrease pointer by 1.
                if (c != '/' && c != '\\')
                    --pointer;
            }
            // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to
            //    the empty string and state to query state.
            else if (!state_override && c == '?') {
                url.m_query = std::string();
                state = State::Query;
            }
            // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment
            //    to the empty string and state to fragment state.
            else if (!state_override && c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            }
            // 4. Otherwise, if c is not the EOF code point:
            else if (c != EOF_CODE_POINT) {
                // 1. Set state to path state.
                state = State::Path;
                // 2. If c is not U+002F (/), then decrease pointer by 1.
                if (c != '/')
                    --pointer;
            }
            // 5. Otherwise, if state override is given and url's host is null, append the empty
            //    string to url's path.
            else if (state_override && !url.m_host) {
                url.m_path += '/';
            }
            break;

        // https://url.spec.whatwg.org/#path-state
        case State::Path: {
            const bool slash = c == '/' || (special && c == '\\');
            // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is
            //    special and c is U+005C (\); state override is not given and c is U+003F (?) or
            //    U+0023 (#), then:
            if (c == EOF_CODE_POINT || slash || (!state_override && (c == '?' || c == '#'))) {
                // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
                // 2. If buffer is a double-dot URL path segment, then:
                if (is_double_dot_segment(buffer)) {
                    // 1. Shorten url's path.
                    shorten_path(url);
                    // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append
                    //    the empty string to url's path.
                    if (!slash)
                        url.m_path += '/';
                }
                // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is
                //    U+002F (/), nor url is special and c is U+005C (\), append the empty string to
                //    url's path.
                else if (is_single_dot_segment(buffer)) {
                    if (!slash)
                        url.m_path += '/';
                }
                // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
                else {
                    // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
                    //    letter, then replace the second code point in buffer with U+003A (:).
                    if (url.m_path.empty() && is_windows_drive_letter(buffer) && url.m_scheme == "file")
                        buffer[1] = ':';
                    // 2. Append buffer to url's path.
                    url.m_path += '/';
                    url.m_path += buffer;
                }
                // 5. Set buffer to the empty string.
                buffer.clear();
                // 6. If c is U+003F (?), then set url's query to the empty string and state to query
                //    state.
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                }
                // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to
                //    fragment state.
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
            }
            // 2. Otherwise, run these steps:
            else {
                // 1-2. (Validation errors only.)
                // 3. UTF-8 percent-encode c using the path percent-encode set and append the result
                //    to buffer.
                // Plain bytes up to the next delimiter go in as one run: most paths are mostly them.
                ptrdiff_t end = pointer;
                while (end < size) {
                    auto b = static_cast<unsigned char>(input[end]);
                    if (b == '/' || b == '\\' || b == '?' || b == '#' || in_encode_set(b, PathSet))
                        break;
                    ++end;
                }
                if (end > pointer) {
                    buffer.append(
                        input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)));
                    pointer = end - 1;
                } else {
                    auto byte = static_cast<unsigned char>(c);
                    if (in_encode_set(byte, PathSet))
                        percent_encode_byte(buffer, byte);
                    else
                        buffer += static_cast<char>(c);
                }
            }
            break;
        }

        // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
        case State::OpaquePath:
            // 1. If c is U+003F (?), then set url's query to the empty string and state to query state.
            if (c == '?') {
                url.m_query = std::string();
                state = State::Query;
            }
            // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and state
            //    to fragment state.
            else if (c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            }
            // 3. Otherwise, if c is U+0020 SPACE:
            else if (c == ' ') {
                // 1. If remaining starts with U+003F (?) or U+0023 (#), then append "%20" to url's path.
                if (remaining_starts_with('?') || remaining_starts_with('#'))
                    url.m_path += "%20";
                // 2. Otherwise, append U+0020 SPACE to url's path.
                else
                    url.m_path += ' ';
            }
            // 4. Otherwise, if c is not the EOF code point:
            else if (c != EOF_CODE_POINT) {
                // 1-2. (Validation errors only.)
                // 3. UTF-8 percent-encode c using the C0 control percent-encode set and append the
                //    result to url's path.
                auto byte = static_cast<unsigned char>(c);
                if (in_encode_set(byte, C0ControlSet))
                    percent_encode_byte(url.m_path, byte);
                else
                    url.m_path += static_cast<char>(c);
            }
            break;

        // https://url.spec.whatwg.org/#query-state
        case State::Query:
            // 1. If encoding is not UTF-8 and ... (The encoding is always UTF-8 here.)
            // 2. If one of the following is true: state override is not given and c is U+0023 (#);
            //    c is the EOF code point, then:
            //    1. Let queryPercentEncodeSet be the special-query percent-encode set if url is
            //       special; otherwise the query percent-encode set.
            //    2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet,
            //       and append the result to url's query.
            //    3. Set buffer to the empty string.
            //    4. If c is U+0023 (#), then set url's fragment to the empty string and state to
            //       fragment state.
            // 3. Otherwise, if c is not the EOF code point: append c to buffer.
            // With UTF-8 the encoding is per byte, so bytes are encoded straight into the query
            // instead of going through buffer; the result is the same.
            if ((!state_override && c == '#') || c == EOF_CODE_POINT) {
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                const EncodeSet query_set = special ? SpecialQuerySet : QuerySet;
                ptrdiff_t end = pointer;
                while (end < size && (state_override || input[end] != '#'))
                    ++end;
                utf8_percent_encode(*url.m_query,
                    input.substr(static_cast<size_t>(pointer), static_cast<size_t>(end - pointer)),
                    query_set);
                pointer = end - 1;
            }
            break;

        // https://url.spec.whatwg.org/#fragment-state
        case State::Fragment:
            // 1. If c is not the EOF code point:
            //    1-2. (Validation errors only.)
            //    3. UTF-8 percent-encode c using the fragment percent-encode set and append the result
            //       to url's fragment.
            if (c != EOF_CODE_POINT) {
                utf8_percent_encode(*url.m_fragment, input.substr(static_cast<size_t>(pointer)), FragmentSet);
                pointer = size - 1;
            }
            break;
        }
        if (pointer >= size)
            break;
    }
    // 10. Return url.
    return nullptr;
}

} // namespace url
