/* Makes a process believe it runs on a machine with one processor core: loaded with LD_PRELOAD,
   it answers 1 to every way the C and C++ libraries count the cores (get_nprocs,
   get_nprocs_conf, sysconf(_SC_NPROCESSORS_ONLN / _CONF); std::thread::hardware_concurrency asks
   get_nprocs). Used by scripts/one-core-close. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

int get_nprocs(void) { return 1; }

int get_nprocs_conf(void) { return 1; }

long sysconf(int name) {
    static long (*real)(int);
    if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return 1;
    if (!real) real = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
    return real(name);
}
