#pragma once
// Published values and notifications live in base/, where the engine layers
// below the application state can publish too.
#include "base/published.h"
