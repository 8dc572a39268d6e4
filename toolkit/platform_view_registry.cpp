/*
 * Keeps one shared factory per view type name and makes widgets from encoded requests: createView
 * finds the factory, decodes the arguments with that factory's own codec and hands both id and
 * arguments to create.
 */
#include "toolkit/platform_view_registry.h"

#include <QWidget>
#include <QtDebug>

namespace toolkit {

bool PlatformViewRegistry::registerViewFactory(const std::string& viewType,
                                               std::shared_ptr<PlatformViewFactory> factory) {
    if (!factory || factories_.contains(viewType)) {
        return false;
    }
    factories_.emplace(viewType, std::move(factory));
    return true;
}

std::unique_ptr<QWidget> PlatformViewRegistry::createView(const std::string& viewType,
                                                          const ByteBuffer& encodedArguments) {
    const auto it = factories_.find(viewType);
    if (it == factories_.end()) {
        qWarning("PlatformViewRegistry: no factory for the view type %s", viewType.c_str());
        return nullptr;
    }
    EncodableValue arguments;
    try {
        arguments = it->second->argumentsCodec().decodeMessage(encodedArguments);
    } catch (const std::exception& e) {
        qWarning("PlatformViewRegistry: unreadable arguments for %s: %s", viewType.c_str(), e.what());
        return nullptr;
    }
    // The id is taken only once lookup and decoding have succeeded, so a request refused above
    // uses none up.
    return it->second->create(nextViewId_++, arguments);
}

}  // namespace toolkit
