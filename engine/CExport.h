/* The marks that export a function of the shared library and import it
   into a client, for headers that C compilers read too (the C interface,
   script_host/ScriptBridgeC.h): plain C, no includes. On Windows a DLL's
   functions are exported with __declspec(dllexport) and a client imports
   them with __declspec(dllimport); on ELF systems both are default
   visibility, the library building with hidden visibility. A port to
   another compiler gives its own marks here, as for SB_EXPORT in
   engine/Portability.h. */
#ifndef SCRIPTBRIDGE_ENGINE_CEXPORT_H
#define SCRIPTBRIDGE_ENGINE_CEXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#define SB_C_EXPORT __declspec(dllexport)
#define SB_C_IMPORT __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define SB_C_EXPORT __attribute__((visibility("default")))
#define SB_C_IMPORT __attribute__((visibility("default")))
#else
#define SB_C_EXPORT
#define SB_C_IMPORT
#endif

#endif
