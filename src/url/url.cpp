#include "url/url.h"
#include "url/encoding.h"
#include "url/parser.h"

#include <charconv>

namespace url {

using namespace detail;

namespace {

void append_port(std::string& output, uint16_t port)
{
    char digits[8];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
    (void)ec;
    output.append(digits, end);
}

} // namespace

Origin Origin::tuple(std::string scheme, std::string host, std::optional<uint16_t> port)
{
    Origin origin;
    origin.m_opaque = false;
    // The scheme's default port and no port are the same origin: keep one form of it.
    if (port && Parser::default_port(scheme) == port)
        port.reset();
    origin.m_scheme = std::move(scheme);
    origin.m_host = std::move(host);
    origin.m_port = port;
    return origin;
}

// https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin
std::string Origin::serialize() const
{
    // 1. If origin is an opaque origin, then return "null".
    if (m_opaque)
        return "null";
    // 2. Otherwise, let result be origin's scheme.
    std::string result = m_scheme;
    // 3. Append "://" to result.
    result += "://";
    // 4. Append origin's host, serialized, to result.
    result += m_host;
    // 5. If origin's port is non-null, append a U+003A COLON character (:), and origin's port,
    //    serialized, to result.
    if (m_port) {
        result += ':';
        append_port(result, *m_port);
    }
    // 6. Return result.
    return result;
}

// https://html.spec.whatwg.org/#same-origin
bool operator==(const Origin& a, const Origin& b)
{
    // 1. If A and B are the same opaque origin, then return true. An opaque origin here is made
    //    fresh by each call that asks for one, so no two are ever the same.
    if (a.m_opaque || b.m_opaque)
        return false;
    // 2. If A and B are both tuple origins and their schemes, hosts, and port are identical, then
    //    return true.
    // 3. Return false.
    return a.m_scheme == b.m_scheme && a.m_host == b.m_host && a.m_port == b.m_port;
}

ParseResult Url::parse(std::string_view input, const Url* base)
{
    return Parser::basic_parse(input, base);
}

// https://url.spec.whatwg.org/#api-url-parser
ParseResult Url::parse(std::string_view input, std::string_view base)
{
    // 2. If base is non-null: 1. Set parsedBase to the result of running the basic URL parser on base.
    //    2. If parsedBase is failure, then return failure.
    auto parsed_base = Parser::basic_parse(base, nullptr);
    if (!parsed_base)
        return ParseResult::failure("invalid base URL");
    // 3. Return the result of running the basic URL parser on url with parsedBase.
    return Parser::basic_parse(input, &parsed_base.value());
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href_without_fragment() const
{
    // 1. Let output be url's scheme and U+003A (:) concatenated.
    std::string output;
    output.reserve(m_scheme.size() + m_username.size() + m_password.size() + (m_host ? m_host->size() : 0)
        + m_path.size() + (m_query ? m_query->size() : 0) + (m_fragment ? m_fragment->size() : 0) + 16);
    output += m_scheme;
    output += ':';
    // 2. If url's host is non-null:
    if (m_host) {
        // 1. Append "//" to output.
        output += "//";
        // 2. If url includes credentials, then:
        if (has_credentials()) {
            // 1. Append url's username to output.
            output += m_username;
            // 2. If url's password is not the empty string, then append U+003A (:), followed by
            //    url's password, to output.
            if (!m_password.empty()) {
                output += ':';
                output += m_password;
            }
            // 3. Append U+0040 (@) to output.
            output += '@';
        }
        // 3. Append url's host, serialized, to output.
        output += *m_host;
        // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to output.
        if (m_port) {
            output += ':';
            append_port(output, *m_port);
        }
    }
    // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
    //    than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
    //    U+002E (.) to output.
    if (!m_host && !m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/')
        output += "/.";
    // 4. Append the result of URL path serializing url to output.
    output += m_path;
    // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
    if (m_query) {
        output += '?';
        output += *m_query;
    }
    return output;
}

std::string Url::href() const
{
    std::string output = href_without_fragment();
    // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
    //    followed by url's fragment, to output.
    if (m_fragment) {
        output += '#';
        output += *m_fragment;
    }
    // 7. Return output.
    return output;
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const
{
    return m_scheme + ':';
}
// https://url.spec.whatwg.org/#dom-url-username
std::string Url::username() const
{
    return m_username;
}
// https://url.spec.whatwg.org/#dom-url-password
std::string Url::password() const
{
    return m_password;
}

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host() const
{
    // 2. If url's host is null, then return the empty string.
    if (!m_host)
        return {};
    // 3. If url's port is null, return url's host, serialized.
    std::string output = *m_host;
    // 4. Return url's host, serialized, followed by U+003A (:) and url's port, serialized.
    if (m_port) {
        output += ':';
        append_port(output, *m_port);
    }
    return output;
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string Url::hostname() const
{
    return m_host.value_or(std::string());
}

// https://url.spec.whatwg.org/#dom-url-port
std::string Url::port() const
{
    std::string output;
    if (m_port)
        append_port(output, *m_port);
    return output;
}

// https://url.spec.whatwg.org/#dom-url-pathname
std::string Url::pathname() const
{
    return m_path;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const
{
    // 1. If this's URL's query is either null or the empty string, then return the empty string.
    if (!m_query || m_query->empty())
        return {};
    // 2. Return U+003F (?), followed by this's URL's query.
    return '?' + *m_query;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const
{
    // 1. If this's URL's fragment is either null or the empty string, then return the empty string.
    if (!m_fragment || m_fragment->empty())
        return {};
    // 2. Return U+0023 (#), followed by this's URL's fragment.
    return '#' + *m_fragment;
}

const std::string& Url::scheme() const
{
    return m_scheme;
}
bool Url::has_host() const
{
    return m_host.has_value();
}
bool Url::has_credentials() const
{
    return !m_username.empty() || !m_password.empty();
}
std::optional<uint16_t> Url::port_number() const
{
    return m_port;
}
const std::optional<std::string>& Url::query() const
{
    return m_query;
}
const std::optional<std::string>& Url::fragment() const
{
    return m_fragment;
}
bool Url::has_opaque_path() const
{
    return m_opaque_path;
}
bool Url::is_special() const
{
    return Parser::is_special_scheme(m_scheme);
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin() const
{
    // "blob":
    if (m_scheme == "blob") {
        // 1. If url's blob URL entry is non-null, then return url's blob URL entry's environment's
        //    origin. (No blob URL store here.)
        // 2. Let pathURL be the result of parsing the result of URL path serializing url.
        auto path_url = Parser::basic_parse(m_path, nullptr);
        // 3. If pathURL is failure, then return a new opaque origin.
        if (!path_url)
            return Origin::opaque();
        // 4. If pathURL's scheme is "http", "https", or "file", then return pathURL's origin.
        //    A file URL's origin is opaque here, so only http and https give a tuple.
        if (path_url->m_scheme == "http" || path_url->m_scheme == "https")
            return path_url->origin();
        // 5. Return a new opaque origin.
        return Origin::opaque();
    }
    // "ftp", "http", "https", "ws", "wss": Return the tuple origin (url's scheme, url's host,
    // url's port, null).
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss"
        || m_scheme == "ftp")
        return Origin::tuple(m_scheme, m_host.value_or(std::string()), m_port);
    // "file": Unfortunate as it is, this is left as an exercise to the reader. When in doubt,
    // return a new opaque origin.
    // Otherwise: Return a new opaque origin.
    return Origin::opaque();
}

// https://url.spec.whatwg.org/#cannot-have-a-username-password-port
static bool cannot_have_username_password_port(
    const std::optional<std::string>& host, const std::string& scheme)
{
    // A URL cannot have a username/password/port if its host is null or the empty string, or its
    // scheme is "file".
    return !host || host->empty() || scheme == "file";
}

// https://url.spec.whatwg.org/#dom-url-username
bool Url::set_username(std::string_view value)
{
    // 1. If this's URL cannot have a username/password/port, then return.
    if (cannot_have_username_password_port(m_host, m_scheme))
        return false;
    // 2. Set the username given this's URL and the given value.
    //    (https://url.spec.whatwg.org/#set-the-username: set url's username to the result of running
    //    UTF-8 percent-encode on username using the userinfo percent-encode set.)
    m_username.clear();
    utf8_percent_encode(m_username, utf8_decode_without_bom(value), UserinfoSet);
    return true;
}

// https://url.spec.whatwg.org/#dom-url-password
bool Url::set_password(std::string_view value)
{
    // 1. If this's URL cannot have a username/password/port, then return.
    if (cannot_have_username_password_port(m_host, m_scheme))
        return false;
    // 2. Set the password given this's URL and the given value.
    //    (https://url.spec.whatwg.org/#set-the-password: set url's password to the result of running
    //    UTF-8 percent-encode on password using the userinfo percent-encode set.)
    m_password.clear();
    utf8_percent_encode(m_password, utf8_decode_without_bom(value), UserinfoSet);
    return true;
}

// https://url.spec.whatwg.org/#dom-url-pathname
bool Url::set_pathname(std::string_view value)
{
    // 1. If this's URL has an opaque path, then return.
    if (m_opaque_path)
        return false;
    // 2. Empty this's URL's path.
    m_path.clear();
    // 3. Basic URL parse the given value with this's URL as url and path start state as state override.
    Parser::basic_parse(value, *this, Parser::State::PathStart);
    return true;
}

// https://url.spec.whatwg.org/#dom-url-search
void Url::set_search(std::string_view value)
{
    // 1. Let url be this's URL.
    // 2. If the given value is the empty string, then set url's query to null, empty this's query
    //    object's list, and return.
    if (value.empty()) {
        m_query.reset();
        return;
    }
    // 3. Let input be the given value with a single leading U+003F (?) removed, if any.
    if (value.front() == '?')
        value.remove_prefix(1);
    // 4. Set url's query to the empty string.
    m_query = std::string();
    // 5. Basic URL parse input with url as url and query state as state override.
    Parser::basic_parse(value, *this, Parser::State::Query);
    // 6. Set this's query object's list to the result of parsing input. (No query object here:
    //    form_urldecode(query) gives the list.)
}

// https://url.spec.whatwg.org/#dom-url-hash
void Url::set_hash(std::string_view value)
{
    // 1. If the given value is the empty string, then set this's URL's fragment to null and return.
    if (value.empty()) {
        m_fragment.reset();
        return;
    }
    // 2. Let input be the given value with a single leading U+0023 (#) removed, if any.
    if (value.front() == '#')
        value.remove_prefix(1);
    // 3. Set this's URL's fragment to the empty string.
    m_fragment = std::string();
    // 4. Basic URL parse input with this's URL as url and fragment state as state override.
    Parser::basic_parse(value, *this, Parser::State::Fragment);
}

} // namespace url
