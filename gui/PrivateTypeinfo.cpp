// Debian's libftgl.a throws std::logic_error from code built for
// executables: it refers to the exception's type information directly, which
// a shared object cannot. Our private copy of the archive refers to this
// hidden stand-in instead: the same layout as the library's own (type-info
// vtable, name, base), so a catch of std::logic_error anywhere still matches
// (type names are compared by text).
#include <exception>
#include <typeinfo>

extern "C" char _ZTVN10__cxxabiv120__si_class_type_infoE[];

extern "C" __attribute__((visibility("hidden"))) const void* const orvo_ZTISt11logic_error[3] = {
    _ZTVN10__cxxabiv120__si_class_type_infoE + 2 * sizeof(void*), "St11logic_error", &typeid(std::exception)};
