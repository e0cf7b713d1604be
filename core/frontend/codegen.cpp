#include "core/frontend/codegen.h"

bool generateDebugInfo = false;
