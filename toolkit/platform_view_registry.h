#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "toolkit/byte_stream.h"
#include "toolkit/encodable_value.h"
#include "toolkit/standard_message_codec.h"

class QWidget;

namespace toolkit {

// Makes the host's own widgets that the application embeds among its widgets.
class PlatformViewFactory {
public:
    virtual ~PlatformViewFactory() = default;
    // The creation arguments arrive decoded with argumentsCodec(). Never null.
    virtual std::unique_ptr<QWidget> create(std::int64_t viewId, const EncodableValue& arguments) = 0;
    virtual const StandardMessageCodec& argumentsCodec() const { return StandardMessageCodec::instance(); }
};

// Host-made widget types by name. The host registers a factory per view type; the
// application asks for a view of a type with its creation arguments encoded, as they
// would cross a process boundary. Used on the GUI thread only.
class PlatformViewRegistry {
public:
    // False, keeping the first, when the type is taken.
    bool registerViewFactory(const std::string& viewType, std::shared_ptr<PlatformViewFactory> factory);
    bool hasViewFactory(const std::string& viewType) const { return factories_.contains(viewType); }

    // Null for an unknown type or arguments its codec cannot read (logged). View ids
    // start at 0 and grow with every view made.
    std::unique_ptr<QWidget> createView(const std::string& viewType, const ByteBuffer& encodedArguments);

private:
    std::map<std::string, std::shared_ptr<PlatformViewFactory>> factories_;
    std::int64_t nextViewId_ = 0;
};

}  // namespace toolkit
