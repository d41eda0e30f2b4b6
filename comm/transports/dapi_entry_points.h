// The entry points of the outside controller library (dapi_dll) that the
// controller-library transport calls, as that library provides them.
#pragma once

#include <cstdint>

// The called entry points take their arguments on the stack and remove them
// themselves on 32-bit Windows (stdcall); elsewhere the platform's one C
// convention applies.
#if defined(_WIN32) && !defined(_WIN64)
#define DAPI_CALL __stdcall
#else
#define DAPI_CALL
#endif

namespace Zocc {

// The library's progress report during a load or save: the context given to
// the transfer call, a count of the library's choosing and a text. The caller
// removes the arguments (cdecl); the library ignores the result.
using DapiProgressFn = std::int32_t (*)(void* context, std::int32_t done, const char* text);

using DapiGetNameFn = std::int32_t(DAPI_CALL*)(std::int32_t arm, char* name);
using DapiExecMonFn = std::int32_t(DAPI_CALL*)(std::int32_t arm, const char* command, char* piece,
                                               std::int32_t capacity);
using DapiSaveExFn = std::int32_t(DAPI_CALL*)(std::int32_t arm, const char* file,
                                              const char* programs, const char* qualifier,
                                              DapiProgressFn progress, void* context);
using DapiLoadExFn = std::int32_t(DAPI_CALL*)(std::int32_t arm, const char* file,
                                              DapiProgressFn progress, void* context);

// The buffer handed to amapi_GetName, documented as 40 bytes: nothing tells
// the library its size, so it gets room far beyond any name it may write.
constexpr int kDapiNameBufferSize = 4096;
// The size of the piece buffer handed to qorapi_ExecMon; the capacity passed
// leaves room for the NUL.
constexpr int kDapiPieceSize = 1024;
// The failure qorapi_ExecMon reports when the controller is busy.
constexpr std::int32_t kDapiBusy = -4100;

}  // namespace Zocc
