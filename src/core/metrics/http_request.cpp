/*
 * Reads the head of an HTTP request out of the bytes collected so far, and builds the text of a
 * response. takeHttpRequest keeps nothing between calls, so after NeedMore the caller passes the
 * whole of the received bytes again, from the start. It finds the end of the head, then checks
 * size, request line and body headers in that order, and fills in method and path only when the
 * state is Complete. Which methods and paths are served is left to the caller.
 */
#include "core/metrics/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isupper(c) != 0; });
}

} // namespace

HttpRequestTake takeHttpRequest(std::string_view received, std::size_t maxHead) {
    HttpRequestTake take;
    // Some clients end lines with a bare LF; both ends of the head are taken.
    std::size_t end = received.find("\r\n\r\n");
    std::size_t endLength = 4;
    // "\r\n\r\n" does not contain "\n\n", so the two endings need separate searches; the one that
    // comes first ends the head.
    if (const std::size_t bare = received.find("\n\n");
        bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
        end = bare;
        endLength = 2;
    }
    if (end == std::string_view::npos) {
        // Exactly maxHead bytes without an end still give NeedMore; one byte more settles it as
        // TooLarge, whether or not that byte completes an ending.
        take.state = received.size() > maxHead ? HttpRequestTake::State::TooLarge
                                               : HttpRequestTake::State::NeedMore;
        return take;
    }
    // The limit includes the empty line: at 8192, a head of 8188 bytes plus "\r\n\r\n" just fits.
    if (end + endLength > maxHead) {
        take.state = HttpRequestTake::State::TooLarge;
        return take;
    }
    const std::string_view head = received.substr(0, end);
    const std::size_t lineEnd = head.find('\n');
    std::string_view line = head.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Set ahead of the checks, so that each early return below reports Malformed.
    take.state = HttpRequestTake::State::Malformed;
    const std::size_t firstSpace = line.find(' ');
    // Splitting at the first and last space leaves extra spaces inside the target, where the check
    // for bytes up to 20H refuses them: "GET /a b HTTP/1.1" gives the target "/a b".
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return take;
    const std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (!isToken(method) || target.empty() || target.front() != '/' ||
        std::any_of(target.begin(), target.end(),
                    [](unsigned char c) { return c <= 0x20 || c >= 0x7F; }) ||
        (version != "HTTP/1.0" && version != "HTTP/1.1"))
        return take;
    // A body would follow the head; nothing that asks for metrics sends one.
    if (lineEnd != std::string_view::npos) {
        // The text starts at the line feed that ends the request line, so the first header also
        // matches a name with "\n" in front, and "x-content-length:" does not match.
        const std::string headers = lowered(head.substr(lineEnd));
        for (const char* name : {"\ncontent-length:", "\ntransfer-encoding:"}) {
            const std::size_t at = headers.find(name);
            if (at == std::string::npos)
                continue;
            std::string_view value = std::string_view(headers).substr(at + std::strlen(name));
            value = value.substr(0, value.find('\n'));
            // An empty value or one of zeros announces no body and passes; "5" or "chunked" makes
            // the request malformed.
            if (value.find_first_not_of(" \t\r0") != std::string_view::npos)
                return take;
        }
    }
    target = target.substr(0, target.find('?'));
    take.method = std::string(method);
    take.path = std::string(target);
    take.state = HttpRequestTake::State::Complete;
    return take;
}

std::string httpResponse(int status, std::string_view contentType, std::string_view body,
                         bool headOnly) {
    // Content-Length is the body's size even when headOnly leaves the body out, so HEAD reports
    // the length GET would send.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonOf(status)) +
                      "\r\nContent-Type: " + std::string(contentType) +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}
