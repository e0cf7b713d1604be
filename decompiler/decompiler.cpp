#include "decompiler/decompiler.h"
