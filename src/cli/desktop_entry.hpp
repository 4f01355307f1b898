#pragma once
// The desktop mode's entry: runs the window on the calling thread until it closes.
#include "core/error.hpp"

namespace quarno {
Status run_gui();
}
