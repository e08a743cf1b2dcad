/* A notification server for the end-to-end tests, for what dunst cannot play: it owns
 * org.freedesktop.Notifications on the session bus, lists the capabilities named on its
 * command line (so a server that reads bodies as plain text can be played), prints
 * "ready" once it owns the name and then each Notify call as one JSON line
 * {"summary": ..., "body": ...} on stdout.
 *
 *     fake_notification_server [CAPABILITY...]
 */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* Claims the notification service name on the session bus and serves the four methods in the XML
   below from one handler. The program's arguments become the capability list that GetCapabilities
   returns as it stands. Each Notify call prints its summary and body as one JSON line and is
   answered with an id counting up from 1. "ready" is printed only once the name is owned, so a
   test can wait for that line before it sends anything. */
static const char INTERFACE_XML[]
    = "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "</interface></node>";

/* Points into argv, so the list ends with argv's terminating NULL; with no arguments it is empty. */
static char** capabilities;
static guint32 next_id = 1;

static void print_json_string(const char* s)
{
    putchar('"');
    for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

static void on_call(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
    const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer data)
{
    (void)bus, (void)sender, (void)path, (void)interface, (void)data;
    if (g_str_equal(method, "GetCapabilities")) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (g_str_equal(method, "Notify")) {
        const char* summary = NULL;
        const char* body = NULL;
        /* Children 3 and 4 of Notify's arguments are the summary and body; "&s" borrows them from
           params, so they stay valid only during this call. */
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        printf("{\"summary\": ");
        print_json_string(summary);
        printf(", \"body\": ");
        print_json_string(body);
        printf("}\n");
        fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
    } else if (g_str_equal(method, "CloseNotification")) {
        g_dbus_method_invocation_return_value(invocation, NULL);
    } else {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    }
}

static void on_bus(GDBusConnection* bus, const char* name, gpointer data)
{
    (void)name, (void)data;
    static const GDBusInterfaceVTable vtable = { on_call, NULL, NULL, { 0 } };
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, NULL);
    /* Registering when the bus is acquired, before the name is owned, means the object already
       answers by the time a client sees the name. */
    g_dbus_connection_register_object(
        bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, NULL, NULL, NULL);
    g_dbus_node_info_unref(node);
}

static void on_name(GDBusConnection* bus, const char* name, gpointer data)
{
    (void)bus, (void)name, (void)data;
    printf("ready\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection* bus, const char* name, gpointer data)
{
    (void)bus, (void)name, (void)data;
    fprintf(stderr, "fake_notification_server: could not own the name\n");
    /* With no replacement flags, a name already held by another server cannot be taken, and the
       process ends with status 1. */
    exit(1);
}

int main(int argc, char** argv)
{
    (void)argc;
    capabilities = argv + 1;
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
        on_name, on_lost, NULL, NULL);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
