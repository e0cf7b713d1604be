// The decompiler: prints a loaded prototype back as Ixo source.
#pragma once
