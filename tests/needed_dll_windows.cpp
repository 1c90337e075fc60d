// A DLL that needs_dll.exe imports; a copy of that program without it lacks a DLL.
extern "C" __declspec(dllexport) int needed_function() { return 0; }
