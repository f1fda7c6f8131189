#include "veltosrc_uri_handler.h"

#include <string>

namespace {

const char* const kScheme = "velto";
const char* const kSchemePrefix = "velto://";

GstURIType UriType(GType) { return GST_URI_SRC; }

const gchar* const* Protocols(GType) {
    // Static because the caller reads the array after this returns; the null entry ends it.
    static const gchar* const protocols[] = {kScheme, nullptr};
    return protocols;
}

gchar* GetUri(GstURIHandler* handler) {
    gchar* name = nullptr;
    g_object_get(handler, "sender", &name, nullptr);
    // Reserved characters of a URI are escaped; a sender name may hold any of them.
    gchar* escaped = g_uri_escape_string(name != nullptr ? name : "", nullptr, FALSE);
    gchar* uri = g_strconcat(kSchemePrefix, escaped, nullptr);
    g_free(escaped);
    g_free(name);
    // The caller owns the new string and frees it with g_free.
    return uri;
}

gboolean SetUri(GstURIHandler* handler, const gchar* uri, GError** error) {
    if (uri == nullptr || !g_str_has_prefix(uri, kSchemePrefix)) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "veltosrc takes velto://NAME, not %s",
                    uri != nullptr ? uri : "(null)");
        return FALSE;
    }
    std::string rest = uri + std::char_traits<char>::length(kSchemePrefix);
    // A query or fragment is no part of a name; a trailing slash (velto://Camera/) neither.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    gchar* name = g_uri_unescape_string(rest.c_str(), nullptr);
    if (name == nullptr) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "%s does not spell a sender name", uri);
        return FALSE;
    }
    g_object_set(handler, "sender", name, nullptr);
    g_free(name);
    return TRUE;
}

}  // namespace

void gst_velto_src_uri_handler_init(gpointer iface, gpointer) {
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = UriType;
    handler->get_protocols = Protocols;
    handler->get_uri = GetUri;
    handler->set_uri = SetUri;
}
