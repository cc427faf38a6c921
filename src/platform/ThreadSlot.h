#pragma once

// A value of each thread's own, made at its first use on that thread and destroyed with the thread.
// Used in place of a thread_local of a type with a destructor: the C library registers such a
// destructor under the system loader's lock at a thread's first use, and a maker's library left hanging
// inside a load holds that lock for good, so any thread's first use would hang with it. A POSIX key
// needs no loader. The slot itself is never destroyed (a thread may still use it as the process ends).

#include <memory>

#include <pthread.h>

template <class T>
class ClThreadSlot
{
public:
    ClThreadSlot() { pthread_key_create(&m_Key, [](void* p) { std::unique_ptr<T>(static_cast<T*>(p)); }); }

    ClThreadSlot(const ClThreadSlot&) = delete;
    ClThreadSlot& operator=(const ClThreadSlot&) = delete;

    // This thread's value.
    T& Get() const
    {
        if (void* p = pthread_getspecific(m_Key))
            return *static_cast<T*>(p);
        auto pValue = std::make_unique<T>();
        pthread_setspecific(m_Key, pValue.get());
        return *pValue.release();
    }

private:
    pthread_key_t m_Key{};
};
