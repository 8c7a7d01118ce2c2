#pragma once

#include "framework/web/ServerRequest.h"

#include <memory>
#include <utility>

namespace Zenket::Testing
{

/** Request settings without the start delay, so a request goes out at once. */
inline RequestSettings immediate(std::shared_ptr<HostResolver> resolver = {})
{
    RequestSettings settings;
    settings.startDelayMs = 0;
    settings.resolver = std::move(resolver);
    return settings;
}

} // namespace Zenket::Testing
