// Owns a name on the session bus and never answers a call made to it, as a keyring does while
// it waits on an unlock prompt. Prints "owned" once the name is its own, then waits forever.
#include <gio/gio.h>

#include <cstdio>
#include <unistd.h>

static GDBusMessage* dropCalls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                               gpointer data) {
    (void)connection;
    (void)data;
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return NULL; // no reply, ever
    }
    return message;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    GError* error = NULL;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) return 1;
    g_dbus_connection_add_filter(bus, dropCalls, NULL, NULL);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", argv[1], 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, NULL, &error);
    if (!reply) return 1;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1) return 1;
    printf("owned\n");
    fflush(stdout);
    for (;;)
        pause();
}
