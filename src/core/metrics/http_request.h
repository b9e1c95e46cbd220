#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The little of HTTP/1.x that a Prometheus scrape needs: the request line and the end of the
// headers. Pure text work, tested and fuzzed on bytes; the socket side is the metrics server's.

// A request's head (request line and headers) longer than this is refused: a scrape sends a few
// hundred bytes.
inline constexpr std::size_t kMaxHttpHead = 8192;

struct HttpRequestTake {
    enum class State { NeedMore, Complete, TooLarge, Malformed };
    State state = State::NeedMore;
    std::string method; // "GET"
    std::string path;   // "/metrics", without a query
};

// The request at the front of `received`: complete once its empty line has come. A request
// with a body is malformed (a scrape has none).
HttpRequestTake takeHttpRequest(std::string_view received, std::size_t maxHead = kMaxHttpHead);

// A whole response that closes the connection: status line, Content-Type, Content-Length and
// "Connection: close", then the body unless `headOnly` (an answer to HEAD).
std::string httpResponse(int status, std::string_view contentType, std::string_view body,
                         bool headOnly = false);
