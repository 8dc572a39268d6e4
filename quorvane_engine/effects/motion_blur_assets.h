#pragma once

#include <QString>

#include <stdexcept>

namespace quorvane {

// A fragment program could not be loaded from its asset.
class FragmentProgramLoadException : public std::runtime_error {
public:
    explicit FragmentProgramLoadException(const QString& key)
        : std::runtime_error(("Could not load the fragment program " + key).toStdString()) {}
};

// The motion blurs' fragment programs are built into the engine as CPU functions; their asset
// keys still name them, with or without the package prefix.
inline bool isBuiltInFragmentProgram(const QString& key, const QString& fileName) {
    return key == "shaders/" + fileName || key == "packages/quorvane_engine/shaders/" + fileName;
}

}  // namespace quorvane
