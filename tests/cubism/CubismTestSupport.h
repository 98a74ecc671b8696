// Shared by the framework's tests: a fixture that starts the framework with a
// counting allocator and a log that the test reads, and small moc builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismMoc.h"
#include "cubism/CubismModel.h"

namespace cubismtest {

using Json = nlohmann::ordered_json;

// Counts the framework's live blocks, so tests see what was freed.
class CountingAllocator : public Csm::ICubismAllocator {
public:
    void* Allocate(const Csm::csmSizeInt size) override;
    void Deallocate(void* memory) override;
    void* AllocateAligned(const Csm::csmSizeInt size, const Csm::csmUint32 alignment) override;
    void DeallocateAligned(void* alignedMemory) override;
    int Live() const { return m_live; }

private:
    int m_live = 0;
};

class CubismTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log lines of the framework so far, and how many carry "[CSM][E]".
    static std::vector<std::string>& LogLines();
    static int ErrorLines();
    Csm::CubismIdHandle Id(const char* name) { return Csm::CubismFramework::GetIdManager()->GetId(name); }

    CountingAllocator m_allocator;
};

// A parameter entry of a moc.
Json Parameter(const char* id, float min, float max, float def);
// A square drawable centred on (cx, cy) with half size h.
Json Square(const char* id, float cx, float cy, float h, int drawOrder = 500, int texture = 0);
// A moc document with the given parameters and drawables.
Json Moc(Json parameters, Json drawables, Json parts = Json::array());
std::string Text(const Json& document);
const Csm::csmByte* Bytes(const std::string& text);

// A CubismTest holding one moc and its model, released before the framework.
class CubismModelTest : public CubismTest {
protected:
    // Builds the moc from `text` and its model; a moc that does not load is a
    // fatal failure.
    void LoadMocText(const std::string& text)
    {
        m_moc = Csm::CubismMoc::Create(Bytes(text), text.size());
        ASSERT_TRUE(m_moc);
        m_model = m_moc->CreateModel();
    }
    void TearDown() override
    {
        m_model.reset();
        m_moc.reset();
        CubismTest::TearDown();
    }
    float Value(const char* id) { return m_model->GetParameterValue(Id(id)); }

    std::unique_ptr<Csm::CubismMoc> m_moc;
    std::unique_ptr<Csm::CubismModel> m_model;
};

} // namespace cubismtest
