// VQ_API marks what the Windows library vqsdk.dll exports: the class
// Strategy and the free functions of the native API, and the logger. The
// library's own units are built with it as an export; a program that uses
// the library defines VQ_SDK_IMPORT (the build's vqsdk_api target does), so
// the same headers import them. Elsewhere it marks nothing.
#pragma once

#if defined(_WIN32) && defined(VQ_SDK_IMPORT)
#define VQ_API __declspec(dllimport)
#elif defined(_WIN32)
#define VQ_API __declspec(dllexport)
#else
#define VQ_API
#endif
