#pragma once

#include <memory>

namespace vantlo {

class RequiredUpdateGate;
class RootView;
class UpdaterService;

// Covers the root view while a required update blocks; menu actions refuse meanwhile.
RequiredUpdateGate* installRequiredUpdateGate(RootView& root, std::shared_ptr<UpdaterService> updater);

}  // namespace vantlo
