// Every Google request goes through the platform's HTTP client.
#include "engine/cli/google_access.h"
#include "engine/platform/http_client.h"

namespace qf::cli {

CloudHttp::Send googleSend() {
  // The returned function owns the client through a shared_ptr, so its copies use the same client
  // and keep it alive after this call returns.
  auto client = std::make_shared<http::Client>();
  return [client](const CloudHttp::Request& r) -> qf::Result<CloudHttp::Response, std::string> {
    http::Request req;
    req.method = r.method;
    req.url = r.url;
    req.headers = r.headers;
    req.body = r.body;
    if (r.bodyFile) req.bodyFile = *r.bodyFile;
    req.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(r.idleTimeout);
    // The idle limit comes from the request, but the limit on the whole transfer is six hours for
    // every request.
    req.totalTimeout = std::chrono::hours(6);
    auto outcome = client->perform(req);
    // A failed request is handed on as text only; callers do not see the http client's own error
    // type.
    if (!outcome.ok()) return outcome.error().describe();
    CloudHttp::Response out;
    out.status = outcome.value().status;
    out.headers = outcome.value().headers;
    out.body = std::move(outcome.value().body);
    return out;
  };
}

}  // namespace qf::cli
