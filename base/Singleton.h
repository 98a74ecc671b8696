// The one singleton pattern of the program: the object is created on first
// use, destroyed only by an explicit ReleaseInstance (so the exit sequence
// decides the order), and refused afterwards, so that a late caller finds
// nothing instead of building a second object on the way out.
// Any thread may call GetInstance and GetExisting; ReleaseInstance belongs to
// the exit sequence, once no other thread can still use the object.
//
// Use: class Foo : public Singleton<Foo> { friend class Singleton<Foo>; Foo(); ... };
#pragma once

#include <mutex>

template <typename T>
class Singleton {
public:
    // The object, created on first use; null once ReleaseInstance has run.
    // A constructor that throws leaves nothing behind and the next call tries
    // again.
    static T* GetInstance()
    {
        std::lock_guard lock(Mutex());
        if (Released()) return nullptr;
        if (!Object()) Object() = new T();
        return Object();
    }
    // The object while it exists; never creates one.
    static T* GetExisting()
    {
        std::lock_guard lock(Mutex());
        return Object();
    }
    // Destroys the object (if any) and refuses every later GetInstance.
    static void ReleaseInstance()
    {
        T* object = nullptr;
        {
            std::lock_guard lock(Mutex());
            object = Object();
            Object() = nullptr;
            Released() = true;
        }
        // Outside the lock: a destructor that joins threads must not block
        // their GetExisting calls.
        delete object;
    }
    // Tests only: allows a new object after a release.
    static void AllowAgainForTests()
    {
        std::lock_guard lock(Mutex());
        Released() = false;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static T*& Object()
    {
        static T* object = nullptr;
        return object;
    }
    static bool& Released()
    {
        static bool released = false;
        return released;
    }
};
