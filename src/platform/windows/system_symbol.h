// The link names of kernel32's and the C runtime's functions, for the
// backend's own declarations of them: the program's platform calls carry the
// system's C names with C++ linkage (platform.h), so each backend function
// reaches the system's function of the same name through a declaration under
// another name, bound to the system's link name.
#pragma once

#define SYSTEM_SYMBOL_TEXT(text) #text
#define SYSTEM_SYMBOL_PREFIX(prefix) SYSTEM_SYMBOL_TEXT(prefix)

// A C runtime function (cdecl): its C name after the target's label prefix.
#define RUNTIME_SYMBOL(name) SYSTEM_SYMBOL_PREFIX(__USER_LABEL_PREFIX__) #name

// A kernel32 function (WINAPI): on 32-bit x86 a stdcall name, with the bytes
// of its arguments after an @; on x64 the plain C name.
#if defined(__i386__)
#define KERNEL_SYMBOL(name, argumentBytes) "_" #name "@" #argumentBytes
#else
#define KERNEL_SYMBOL(name, argumentBytes) #name
#endif
