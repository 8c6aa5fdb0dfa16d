#include "src/canvas_export.h"

namespace vistelo {

void handle_canvas_export(Context&, const SchemeRequest&, const SchemeResponder& respond) {
    // No export can be begun yet, so no ticket is known.
    SchemeResponse response;
    response.status = 404;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                        {"Access-Control-Allow-Origin", "vistelo://app"}};
    respond(std::move(response));
}

}  // namespace vistelo
