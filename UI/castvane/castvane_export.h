// Marks the symbols the host resolves by name; everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define CASTVANE_EXPORT __declspec(dllexport)
#else
#define CASTVANE_EXPORT __attribute__((visibility("default")))
#endif
