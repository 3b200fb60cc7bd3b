// The service's route table served on its own, without database or templates, for load comparisons:
//   static_server PORT [IO_THREADS [HANDLER_THREADS]]   (run from a directory holding static/ and webroot/pdf/)
#include <string>

#include "lumo/server/routes.h"
#include "platform/http/server.h"
#include "platform/log/log.h"

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "8080";
  platform::http::ServerOptions options;
  if (argc > 2) options.io_threads = std::stoi(argv[2]);
  if (argc > 3) options.handler_threads = std::stoi(argv[3]);
  static lumo::server::HttpMetrics metrics;  // counted as the service counts
  platform::http::Routes routes = lumo::server::BuildRouter(
      [](platform::http::ResponseWriter& w, const platform::http::Request&) { (void)w.Write("quotes"); }, metrics);
  platform::http::Server server(options, std::move(routes.handler), std::move(routes.never_blocks));
  const platform::Status st = server.ListenAndServe(":" + port);
  platform::log::Fatalf("Failed to start server:{}", st.error().message());
}
