/*
 * Implements the Cubism fixture and its moc builders. The allocator passes each block to the C
 * heap and counts the live ones. SetUp starts the framework with that allocator and a logger that
 * fills one static list. The JSON helpers build moc text, which Bytes hands to CubismMoc::Create.
 */
#include "tests/cubism/CubismTestSupport.h"

#include <cstdlib>

namespace cubismtest {

void* CountingAllocator::Allocate(const Csm::csmSizeInt size)
{
    ++m_live;
    return std::malloc(size);
}

void CountingAllocator::Deallocate(void* memory)
{
    --m_live;
    std::free(memory);
}

void* CountingAllocator::AllocateAligned(const Csm::csmSizeInt size, const Csm::csmUint32 alignment)
{
    ++m_live;
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at alignment 16 gives (10 + 15) / 16 * 16 = 16.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void CountingAllocator::DeallocateAligned(void* alignedMemory)
{
    --m_live;
    std::free(alignedMemory);
}

std::vector<std::string>& CubismTest::LogLines()
{
    static std::vector<std::string> lines;
    return lines;
}

int CubismTest::ErrorLines()
{
    int count = 0;
    // rfind from position 0 can only match at the start, so a line is counted only when it begins
    // with the prefix, not when the prefix appears later in it.
    for (const std::string& line : LogLines()) count += line.rfind("[CSM][E]", 0) == 0 ? 1 : 0;
    return count;
}

void CubismTest::SetUp()
{
    LogLines().clear();
    Csm::CubismFramework::Option option;
    // The lambda captures nothing and reaches the list through the static accessor.
    option.LogFunction = [](const char* message) { LogLines().emplace_back(message); };
    option.LoggingLevel = Csm::CubismFramework::Option::LogLevel_Verbose;
    ASSERT_TRUE(Csm::CubismFramework::StartUp(&m_allocator, &option));
    Csm::CubismFramework::Initialize();
    // Cleared again after Initialize, so a test's ErrorLines counts only what its own calls write,
    // not the start-up messages.
    LogLines().clear();
}

void CubismTest::TearDown() { Csm::CubismFramework::Dispose(); }

Json Parameter(const char* id, float min, float max, float def)
{
    return Json{{"Id", id}, {"Min", min}, {"Max", max}, {"Default", def}};
}

Json Square(const char* id, float cx, float cy, float h, int drawOrder, int texture)
{
    return Json{{"Id", id},
                {"Texture", texture},
                {"DrawOrder", drawOrder},
                {"Vertices", {cx - h, cy + h, cx + h, cy + h, cx + h, cy - h, cx - h, cy - h}},
                {"Uvs", {0, 0, 1, 0, 1, 1, 0, 1}},
                {"Indices", {0, 1, 2, 0, 2, 3}}};
}

Json Moc(Json parameters, Json drawables, Json parts)
{
    return Json{{"Version", 1},
                {"CanvasInfo", {{"Width", 2.0}, {"Height", 2.0}}},
                {"Parameters", std::move(parameters)},
                {"Parts", std::move(parts)},
                {"Drawables", std::move(drawables)}};
}

std::string Text(const Json& document) { return document.dump(); }

const Csm::csmByte* Bytes(const std::string& text) { return reinterpret_cast<const Csm::csmByte*>(text.data()); }

} // namespace cubismtest
