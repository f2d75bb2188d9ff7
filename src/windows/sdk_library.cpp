// The entry point of the Windows library vqsdk.dll: when a process loads it,
// the Windows platform (the link rules, the start of the two companion
// programs from the library's folder, the user folder and GUIDs) takes the
// place of the Linux one, before any strategy can exist. Nothing is undone
// at unload: the platform object lives as long as the process.
#include <windows.h>

#include "windows/WindowsPlatform.h"

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    static VQApi::WindowsPlatform platform;
    VQApi::SetPlatform(&platform);
  }
  return TRUE;
}
