/*
 * Each draw copies the installed source under the lock and calls it outside the lock, so a source
 * may itself call SetRandomSource; with none installed, rand() answers.
 */
#include "base/Random.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_sourceMutex;
std::function<int()> g_source;  // guarded by g_sourceMutex

}  // namespace

int RandomDraw()
{
    std::function<int()> source;
    {
        std::lock_guard lock(g_sourceMutex);
        source = g_source;
    }
    return source ? source() : std::rand();
}

void SeedRandom(unsigned seed)
{
    std::srand(seed);
}

void SetRandomSource(std::function<int()> source)
{
    std::lock_guard lock(g_sourceMutex);
    g_source = std::move(source);
}
