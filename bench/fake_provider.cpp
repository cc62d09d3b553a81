// A stand-in model provider for the benchmarks: every POST to
// /chat/completions streams the same reply as server-sent events, one small
// content delta per chunk, so the program under test and curl read the same
// bytes. Prints its port on stdout, then serves until it is killed.
// Two other modes serve replies far larger than real ones: one content
// delta of the given size on a single line, or a 500 whose body has that
// size (both sent until the client stops reading).
//
//   kelo_bench_fake_provider [chunks=10000]
//   kelo_bench_fake_provider delta BYTES
//   kelo_bench_fake_provider error BYTES
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <httplib.h>

namespace {

std::string delta_event(const std::string& content) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"},\"index\":0}]}\n\n";
}

// Writes `count` letters through the sink; false once the client has gone.
bool write_letters(httplib::DataSink& sink, size_t count, char letter) {
    const std::string piece(size_t{1} << 20, letter);
    while (count > 0) {
        const size_t now = std::min(count, piece.size());
        if (!sink.write(piece.data(), now)) return false;
        count -= now;
    }
    return true;
}

void serve_chunks(httplib::Server& server, long chunks) {
    server.Post("/chat/completions", [chunks](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [chunks](size_t, httplib::DataSink& sink) {
            for (long i = 0; i < chunks; ++i) {
                const std::string event = delta_event("w" + std::to_string(i % 10) + " ");
                if (!sink.write(event.data(), event.size())) return false;
            }
            const std::string finish =
                "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\",\"index\":0}]}\n\ndata: [DONE]\n\n";
            sink.write(finish.data(), finish.size());
            sink.done();
            return true;
        });
    });
}

void serve_one_delta(httplib::Server& server, size_t bytes) {
    server.Post("/chat/completions", [bytes](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [bytes](size_t, httplib::DataSink& sink) {
            const std::string head = "data: {\"choices\":[{\"delta\":{\"content\":\"";
            if (!sink.write(head.data(), head.size()) || !write_letters(sink, bytes, 'a')) return false;
            const std::string tail = "\"},\"index\":0}]}\n\ndata: [DONE]\n\n";
            sink.write(tail.data(), tail.size());
            sink.done();
            return true;
        });
    });
}

void serve_error_body(httplib::Server& server, size_t bytes) {
    server.Post("/chat/completions", [bytes](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content_provider(bytes, "text/plain", [bytes](size_t offset, size_t, httplib::DataSink& sink) {
            return offset < bytes && write_letters(sink, bytes - offset, 'x');
        });
    });
}

} // namespace

int main(int argc, char** argv) {
    httplib::Server server;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "delta" || mode == "error") {
        const long long bytes = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 0;
        if (bytes <= 0) {
            std::fputs("usage: kelo_bench_fake_provider delta|error BYTES\n", stderr);
            return 2;
        }
        if (mode == "delta") serve_one_delta(server, static_cast<size_t>(bytes));
        else serve_error_body(server, static_cast<size_t>(bytes));
    } else {
        const long chunks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
        if (chunks <= 0) {
            std::fputs("usage: kelo_bench_fake_provider [chunks]\n", stderr);
            return 2;
        }
        serve_chunks(server, chunks);
    }

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        std::fputs("kelo_bench_fake_provider: cannot bind 127.0.0.1\n", stderr);
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
