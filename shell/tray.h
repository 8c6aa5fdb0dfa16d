// The tray icon with its menu.
#pragma once

#include "core/src/result.h"

namespace vistelo {

class Tray {
  public:
    virtual ~Tray() = default;
    // Creates the icon when it does not exist yet; fails with the tray's message.
    virtual Result<void> build() = 0;
    virtual void remove() = 0;
    virtual bool exists() const = 0;
};

}  // namespace vistelo
