// Each .mexa64 file carries its own static libstdc++, whose emergency
// exception pool (about 70 KB) is allocated when the file is loaded and
// never freed: every unload by the host (`clear mex`, or `clear` of the
// function) would lose one. Freed here when the file is unloaded.
namespace __gnu_cxx {
void __freeres();
}

__attribute__((destructor)) static void release_exception_pool() { __gnu_cxx::__freeres(); }
