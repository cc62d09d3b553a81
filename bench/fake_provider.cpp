// A stand-in model provider for the benchmarks: every POST to
// /chat/completions streams the same reply as server-sent events, one small
// content delta per chunk, so the program under test and curl read the same
// bytes. Prints its port on stdout, then serves until it is killed.
//
//   kelo_bench_fake_provider [chunks=10000]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <httplib.h>

namespace {

std::string delta_event(const std::string& content) {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"},\"index\":0}]}\n\n";
}

} // namespace

int main(int argc, char** argv) {
    const long chunks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    if (chunks <= 0) {
        std::fputs("usage: kelo_bench_fake_provider [chunks]\n", stderr);
        return 2;
    }

    httplib::Server server;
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

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        std::fputs("kelo_bench_fake_provider: cannot bind 127.0.0.1\n", stderr);
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
