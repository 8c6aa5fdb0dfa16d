// A trash that records what was sent to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/trash.h"

namespace vistelo::fakes {

class FakeTrash : public Trash {
  public:
    Result<void> move_to_trash(const std::string& path) override {
        paths.push_back(path);
        if (error) return fail(*error);
        return ok();
    }

    std::optional<std::string> error;  // set: every move fails with this text
    std::vector<std::string> paths;
};

}  // namespace vistelo::fakes
