// A program that cannot start once it is copied away from the DLL it imports.
extern "C" __declspec(dllimport) int needed_function();

int main() { return needed_function(); }
