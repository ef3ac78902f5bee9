/* Start-up layout of the static tunrig executable (added to the linker's default script).

   Every run maps the program and, before main, runs the C library's start: the self-relocation,
   the tunables, the CPU features and one resolver per string function (IFUNC), malloc's set-up;
   after main, exit and the stdio clean-up. In the default layout these pieces lie in nearly every
   64 KiB stretch of the C library's code, and the kernel maps the file one such stretch per page
   fault: `tunrig version` took 13 faults in the code alone. Gathered here, in the order they run,
   they fill three stretches, with main, the console and the code of `version` and `keys`; the
   C library's strings and start-up tables fill the first stretch of the read-only data.

   Patterns name members of the static archives (glibc 2.36, libstdc++, libsodium) and sections
   of our own code (with LTO, -ffunction-sections at the link gives each function its section).
   A pattern that matches nothing changes nothing: the layout is a speed matter only. Only the
   string function variants of current CPUs (EVEX, AVX2, AVX-512) are listed, to keep the
   stretches few; older CPUs run theirs from the rest of the code. */

SECTIONS
{
  .text.boot :
  {
    /* The program's entry and the C runtime's own start files. */
    *crt1.o(.text .text.*)
    *crti.o(.text .text.*)
    *crtbeginS.o(.text .text.*)
    /* The C library's start, in the order it runs. */
    *libc.a:libc-start.o(.text .text.*)
    *libc.a:dl-reloc-static-pie.o(.text .text.*)
    *libc.a:dl-support.o(.text .text.*)
    *libc.a:dl-tunables.o(.text .text.*)
    *libc.a:libc-tls.o(.text .text.*)
    *libc.a:dl-tls.o(.text .text.*)
    *libc.a:dl-tls_init_tp.o(.text .text.*)
    *libc.a:dl-early_allocate.o(.text .text.*)
    *libc.a:libc_early_init.o(.text .text.*)
    *libc.a:init-first.o(.text .text.*)
    *libc.a:init-misc.o(.text .text.*)
    *libc.a:ctype-info.o(.text .text.*)
    *libc.a:elision-conf.o(.text .text.*)
    *libc.a:pthread_mutex_conf.o(.text .text.*)
    *libc.a:dl-debug.o(.text .text.*)
    *libc.a:dl-find_object.o(.text .text.*)
    *libc.a:dl-load.o(.text .text.*)
    *libc.a:dl-origin.o(.text .text.*)
    *libc.a:dl-object.o(.text .text.*)
    *libc.a:dl-setup_hash.o(.text .text.*)
    *libc.a:dl-lookup.o(.text .text.*)
    *libc.a:dl-reloc.o(.text .text.*)
    *libc.a:pthread_mutex_lock.o(.text .text.*)
    *libc.a:pthread_mutex_unlock.o(.text .text.*)
    *libc.a:libc-cleanup.o(.text .text.*)
    *libc.a:setjmp.o(.text .text.*)
    *libc.a:bsd-_setjmp.o(.text .text.*)
    *libc.a:sigjmp.o(.text .text.*)
    *libc.a:getenv.o(.text .text.*)
    *libc.a:strsep.o(.text .text.*)
    *libc.a:strdup.o(.text .text.*)
    *libc.a:getrandom.o(.text .text.*)
    *libc.a:malloc.o(.text .text.*)
    *libc.a:sbrk.o(.text .text.*)
    *libc.a:brk.o(.text .text.*)
    *libc.a:mprotect.o(.text .text.*)
    *libc.a:getrlimit64.o(.text .text.*)
    *libc.a:setrlimit64.o(.text .text.*)
    *libc.a:prctl.o(.text .text.*)
    *libc.a:fcntl64.o(.text .text.*)
    *libc.a:fcntl_nocancel.o(.text .text.*)
    *libc.a:write.o(.text .text.*)
    *libc.a:explicit_bzero_chk.o(.text .text.*)
    *libc.a:memcpy_chk-nonshared.o(.text .text.*)
    *libc.a:cxa_atexit.o(.text .text.*)
    *libc.a:cxa_thread_atexit_impl.o(.text .text.*)
    *libc.a:exit.o(.text .text.*)
    *libc.a:genops.o(.text .text.*)
    *libc.a:_exit.o(.text .text.*)
    /* The string functions' resolvers, each run once at start, wherever its function is used. */
    *libc.a:memchr.o(.text .text.*)
    *libc.a:memcmp.o(.text .text.*)
    *libc.a:memcpy.o(.text .text.*)
    *libc.a:memmove.o(.text .text.*)
    *libc.a:mempcpy.o(.text .text.*)
    *libc.a:memset.o(.text .text.*)
    *libc.a:rawmemchr.o(.text .text.*)
    *libc.a:stpcpy.o(.text .text.*)
    *libc.a:strcasecmp.o(.text .text.*)
    *libc.a:strcasecmp_l.o(.text .text.*)
    *libc.a:strchr.o(.text .text.*)
    *libc.a:strchrnul.o(.text .text.*)
    *libc.a:strcmp.o(.text .text.*)
    *libc.a:strcpy.o(.text .text.*)
    *libc.a:strcspn.o(.text .text.*)
    *libc.a:strlen.o(.text .text.*)
    *libc.a:strncase.o(.text .text.*)
    *libc.a:strncmp.o(.text .text.*)
    *libc.a:strncpy.o(.text .text.*)
    *libc.a:strnlen.o(.text .text.*)
    *libc.a:strpbrk.o(.text .text.*)
    *libc.a:strrchr.o(.text .text.*)
    *libc.a:strspn.o(.text .text.*)
    *libc.a:strstr.o(.text .text.*)
    *libc.a:wcslen.o(.text .text.*)
    *libc.a:wcsnlen.o(.text .text.*)
    *libc.a:wmemchr.o(.text .text.*)
    *libc.a:wmemset.o(.text .text.*)
    /* The string functions the start itself calls, in the variants of current CPUs. */
    *libc.a:memmove-evex-unaligned-erms.o(.text .text.*)
    *libc.a:memmove-avx-unaligned-erms.o(.text .text.*)
    *libc.a:memmove-avx512-unaligned-erms.o(.text .text.*)
    *libc.a:memset-evex-unaligned-erms.o(.text .text.*)
    *libc.a:memset-avx2-unaligned-erms.o(.text .text.*)
    *libc.a:memset-avx512-unaligned-erms.o(.text .text.*)
    *libc.a:memcmp-evex-movbe.o(.text .text.*)
    *libc.a:memcmp-avx2-movbe.o(.text .text.*)
    *libc.a:strlen-evex.o(.text .text.*)
    *libc.a:strlen-evex512.o(.text .text.*)
    *libc.a:strlen-avx2.o(.text .text.*)
    *libc.a:strcmp-evex.o(.text .text.*)
    *libc.a:strcmp-avx2.o(.text .text.*)
    *libc.a:strncmp-evex.o(.text .text.*)
    *libc.a:strncmp-avx2.o(.text .text.*)
    *libc.a:strchr-evex.o(.text .text.*)
    *libc.a:strchr-avx2.o(.text .text.*)
    *libc.a:strrchr-evex.o(.text .text.*)
    *libc.a:strrchr-avx2.o(.text .text.*)
    *libc.a:strcspn-*.o(.text .text.*)
    /* The C++ runtime: new and delete, the static constructors and main, the error categories'
       destructors that exit runs. */
    *libstdc++.a:new_op.o(.text .text.*)
    *libstdc++.a:new_opv.o(.text .text.*)
    *libstdc++.a:del_op.o(.text .text.*)
    *libstdc++.a:del_ops.o(.text .text.*)
    *libstdc++.a:del_opv.o(.text .text.*)
    *libstdc++.a:system_error.o(.text._ZN12_GLOBAL__N_113constant_init*)
    *(.text.startup .text.startup.*)
    /* Ours: the console and its sink, the option parser, `version` and `keys` with the key
       text they make (libsodium's base64 and wiping). */
    *(.text._ZN6tunrig6FdSink*)
    *(.text._ZN6tunrig7Console*)
    *(.text._ZN6tunrig*dispatch*)
    *(.text._ZN6tunrig*runRow*)
    *(.text._ZNK6tunrig12OptionParser*)
    *(.text._ZN6tunrig13ParsedOptions*)
    *(.text._ZN6tunrig*runVersion*)
    *(.text._ZN6tunrig*runKeys*)
    *(.text._ZN6tunrig*randomPrivateKey*)
    *(.text._ZN6tunrig*privateKeyText*)
    *(.text._ZN6tunrig*systemRandom*)
    *(.text._ZN6tunrig10SecretText*)
    *libsodium.a:libsodium_la-codecs.o(.text .text.*)
    *libsodium.a:libsodium_la-utils.o(.text .text.*)
  }
}
INSERT BEFORE .text;

/* The C library's strings and the tables its start reads. Aligned to a page of its own, so that
   it opens the read-only segment and never joins the code's. */
SECTIONS
{
  .rodata.boot ALIGN(CONSTANT (MAXPAGESIZE)) :
  {
    *libc.a:libc-start.o(.rodata .rodata.*)
    *libc.a:libc-tls.o(.rodata .rodata.*)
    *libc.a:dl-*.o(.rodata .rodata.*)
    *libc.a:*(.rodata.str1.*)
  }
}
INSERT BEFORE .rodata;
