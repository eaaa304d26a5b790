/*
 * A host that uses the crash recorder: load the module, tell it where to
 * write, arm it, and crash. Copy this into your own program.
 *
 * usage: sample_host.exe <log file> <dump folder>
 */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

typedef int(WINAPI* RegisterExceptionHandlerFn)(void);
typedef void(WINAPI* SetPathFn)(const wchar_t*);
typedef void(WINAPI* SetMiniDumpTypeFn)(DWORD);
typedef int(WINAPI* SetReportProcessWFn)(const wchar_t*);

/* GetProcAddress returns a generic function pointer; going through
   void (*)(void) tells the compiler that the cast to the real type is meant. */
typedef void (*AnyFunction)(void);
static AnyFunction Resolve(HMODULE module, const char* name) {
  return (AnyFunction)GetProcAddress(module, name);
}

/* A real access violation: a write through a null pointer. Both the pointer
   and its target are volatile so that the compiler has to emit the store. */
static __declspec(noinline) void CrashWithAccessViolation(void) {
  volatile int* volatile nowhere = NULL;
  *nowhere = 42;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: sample_host.exe <log file> <dump folder>\n");
    return 2;
  }

  /* The module's file name, which the build passes in; in your own host,
     write it out as the README does. */
  HMODULE recorder = LoadLibraryW(ORVANTHEL_MODULE_FILE_NAME);
  if (recorder == NULL) {
    fprintf(stderr, "sample_host: cannot load the recorder (error %lu)\n", GetLastError());
    return 1;
  }
  SetPathFn SetLogFileW = (SetPathFn)Resolve(recorder, "SetLogFileW");
  SetPathFn SetDumpDirectoryW = (SetPathFn)Resolve(recorder, "SetDumpDirectoryW");
  SetMiniDumpTypeFn SetMiniDumpType = (SetMiniDumpTypeFn)Resolve(recorder, "SetMiniDumpType");
  RegisterExceptionHandlerFn RegisterExceptionHandler =
      (RegisterExceptionHandlerFn)Resolve(recorder, "RegisterExceptionHandler");
  if (!SetLogFileW || !SetDumpDirectoryW || !SetMiniDumpType || !RegisterExceptionHandler) {
    fprintf(stderr, "sample_host: the recorder lacks an export\n");
    return 1;
  }

  /* The recorder never creates the dump folder: it must exist. */
  CreateDirectoryW(argv[2], NULL);
  SetLogFileW(argv[1]);
  SetDumpDirectoryW(argv[2]);
  SetMiniDumpType(0); /* MiniDumpNormal: threads, stacks, modules */

  /* Optional: the report process, the handler shipped beside this host,
     which writes every report from outside it. A module older than the
     export gives NULL for it. */
  SetReportProcessWFn SetReportProcessW =
      (SetReportProcessWFn)Resolve(recorder, "SetReportProcessW");
  wchar_t handler[MAX_PATH];
  DWORD length = GetModuleFileNameW(NULL, handler, MAX_PATH);
  while (length > 0 && handler[length - 1] != L'\\') --length;
  if (SetReportProcessW != NULL && length + wcslen(ORVANTHEL_HANDLER_FILE_NAME) < MAX_PATH) {
    wcscpy(handler + length, ORVANTHEL_HANDLER_FILE_NAME);
    printf("sample_host: SetReportProcessW(handler) = %d\n", SetReportProcessW(handler));
  }
  printf("sample_host: RegisterExceptionHandler() = %d\n", RegisterExceptionHandler());

  printf("sample_host: writing through a null pointer...\n");
  fflush(stdout);
  CrashWithAccessViolation();

  printf("sample_host: still alive, which should not happen\n");
  return 0;
}
