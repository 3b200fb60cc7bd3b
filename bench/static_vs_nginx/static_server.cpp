// The service's route table served on its own, without database or templates, for load comparisons:
//   static_server PORT   (run from a directory holding static/ and webroot/pdf/)
#include <string>

#include "lumo/server/routes.h"
#include "platform/http/server.h"
#include "platform/log/log.h"

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "8080";
  platform::http::Server server(platform::http::ServerOptions{},
                                lumo::server::BuildRouter([](platform::http::ResponseWriter& w,
                                                             const platform::http::Request&) {
                                  (void)w.Write("quotes");
                                }));
  const platform::Status st = server.ListenAndServe(":" + port);
  platform::log::Fatalf("Failed to start server:{}", st.error().message());
}
