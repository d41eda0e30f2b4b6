// Clang's thread-safety annotations. Under clang with -Wthread-safety the
// compiler checks that a member marked GUARDED_BY(lock) is touched only with
// that lock held and that a function marked REQUIRES(lock) is called only
// with it held; under any other compiler the macros expand to nothing.
#pragma once

#if defined(__clang__)
#define LUMO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) LUMO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY LUMO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) LUMO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) LUMO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) LUMO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) LUMO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) LUMO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) LUMO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) LUMO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) LUMO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) LUMO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) LUMO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) LUMO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LUMO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) LUMO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) LUMO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) LUMO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS LUMO_THREAD_ANNOTATION(no_thread_safety_analysis)
