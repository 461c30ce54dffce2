// The camera options that several commands share.
#pragma once

#include <memory>
#include <optional>

#include "engine/cli/args.h"
#include "engine/devices/directory_camera_source.h"
#include "engine/runs/camera_run_support.h"

namespace qf::cli {

// The test source of "--fake-source DIR [--model NAME]" (model "FakeCamera"
// without "--model"), listing what `media` calls media; nothing without
// "--fake-source".
std::unique_ptr<DirectoryCameraSource> fakeSource(const Args& args, const MediaRules& media);

// The same as the one-element source list of a run; nothing (let the run
// find its cameras) without "--fake-source".
std::optional<Runner::Sources> fakeSources(const Args& args, const MediaRules& media);

}  // namespace qf::cli
