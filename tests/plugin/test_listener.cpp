// Parameter handles and the change listener that feeds the GUI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin/VmraEditor.h"
#include "plugin/VmraListener.h"
#include "plugin/VmraXFadeLooperSynth.h"

namespace
{
// Exercises VmraListener, which holds changes from Notify and hands them to a callback only when
// DoCallbacks or UpdateAll runs. It also exercises the CAAUParameter handle, which reads and
// writes through its unit. The record callback appends each delivery to the global list, and the
// two global ints serve only as distinct element addresses. ListeningEditor forwards setParameter
// to the listener, so value changes made on the unit reach the same queue.
struct Delivery
{
    void* element;
    long parameterID;
    float value;
    bool operator==(const Delivery& o) const
    {
        return element == o.element && parameterID == o.parameterID && value == o.value;
    }
};

// Shared by all tests and outliving each one, so it is cleared in the fixture's SetUp and again in
// the standalone test.
std::vector<Delivery> g_deliveries;

// Matches the callback signature the listener is built with; the first argument is the user
// pointer, passed as nullptr and ignored.
void record(void*, void* element, long parameterID, float value)
{
    g_deliveries.push_back({element, parameterID, value});
}

int g_element1, g_element2;

// An editor that forwards parameter changes to a listener, as the GUI does.
class ListeningEditor : public VmraEditor
{
public:
    ListeningEditor(VmraAuBase* unit, VmraListener* listener) : VmraEditor(unit), m_listener(listener) {}
    bool GetSize(int&, int&) override { return false; }
    void setParameter(int index, float value) override { m_listener->Notify(index, value); }

private:
    VmraListener* m_listener;
};

} // namespace

class Listener : public ::testing::Test
{
protected:
    void SetUp() override { g_deliveries.clear(); }
    // Built with the record callback, a null user pointer and room for every parameter index.
    VmraListener listener{record, nullptr, kNumParams};
};

TEST_F(Listener, ChangesArriveInOrderEveryTime)
{
    listener.Add(kParam_FilterCutoff, &g_element1);
    listener.Add(kParam_FilterCutoff, &g_element2);
    listener.Add(kParam_Volume, &g_element1);
    listener.Notify(kParam_FilterCutoff, 500);
    listener.Notify(kParam_Volume, 1.5f);
    listener.Notify(kParam_FilterCutoff, 700);
    listener.Notify(kParam_Attack, 2); // nobody listens
    EXPECT_TRUE(g_deliveries.empty());
    listener.DoCallbacks();
    // Each change is delivered once per element bound to it, in Notify order and then in Add
    // order, and the unlistened Attack change produces nothing. Parameter 15 is the cutoff and 0
    // is the volume.
    std::vector<Delivery> expected = {{&g_element1, 15, 500}, {&g_element2, 15, 500}, {&g_element1, 0, 1.5f},
                                      {&g_element1, 15, 700}, {&g_element2, 15, 700}};
    EXPECT_EQ(g_deliveries, expected);
    g_deliveries.clear();
    // A second pass finds the queue drained.
    listener.DoCallbacks();
    EXPECT_TRUE(g_deliveries.empty());
}

TEST_F(Listener, PlaceholdersNeverCallBack)
{
    // Binding the placeholders repeatedly still yields nothing that calls back, whether through
    // Notify or UpdateAll.
    for (int i = 0; i < 3; ++i)
    {
        listener.Add(kParam_Unused13, &g_element1);
        listener.Add(kParam_Unused25, &g_element2);
    }
    listener.Notify(kParam_Unused13, 1);
    listener.Notify(kParam_Unused25, 1);
    listener.DoCallbacks();
    VmraXFadeLooperSynth unit;
    listener.UpdateAll(&unit);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST_F(Listener, UpdateAllCallsBackEveryBoundParameter)
{
    VmraXFadeLooperSynth unit;
    listener.Add(kParam_RootNote, &g_element1);
    listener.Add(kParam_Sustain, &g_element2);
    // UpdateAll returns kNumParams and delivers the unit's current value for each bound parameter:
    // 60 for root note and 0.7 for sustain.
    EXPECT_EQ(listener.UpdateAll(&unit), kNumParams);
    std::vector<Delivery> expected = {{&g_element1, 1, 60}, {&g_element2, 14, 0.7f}};
    EXPECT_EQ(g_deliveries, expected);
}

TEST_F(Listener, ManyWritersOneReaderLoseNoFinalValue)
{
    listener.Add(kParam_FilterCutoff, &g_element1);
    listener.Add(kParam_Volume, &g_element2);
    std::atomic<bool> done{false};
    // Two writers (think automation and a script) each send an increasing
    // series; far more than the ring holds between two idles.
    std::thread a([&] {
        for (int i = 1; i <= 20000; ++i)
            listener.Notify(kParam_FilterCutoff, static_cast<float>(i));
    });
    std::thread b([&] {
        for (int i = 1; i <= 20000; ++i)
            listener.Notify(kParam_Volume, static_cast<float>(i));
    });
    std::thread reader([&] {
        while (!done.load())
            listener.DoCallbacks();
    });
    a.join();
    b.join();
    done = true;
    reader.join();
    // A final pass after the reader stops collects anything queued after its last loop.
    listener.DoCallbacks();
    float lastCutoff = 0, lastVolume = 0;
    for (const Delivery& d : g_deliveries)
    {
        // Values for each parameter must never decrease and the last must be 20000. Gaps are
        // tolerated, but reordering and a lost final value are not.
        float& last = d.parameterID == kParam_FilterCutoff ? lastCutoff : lastVolume;
        EXPECT_GE(d.value, last) << "out of order for " << d.parameterID;
        last = d.value;
    }
    EXPECT_EQ(lastCutoff, 20000);
    EXPECT_EQ(lastVolume, 20000);
}

TEST(Parameter, HandleReadsAndWritesThroughTheOwner)
{
    g_deliveries.clear();
    VmraListener listener(record, nullptr, kNumParams);
    VmraXFadeLooperSynth unit;
    // Installing the forwarding editor is what routes both SetValue and SetParameter changes to
    // the listener.
    unit.SetVmraEditor(new ListeningEditor(&unit, &listener));
    listener.Add(kParam_FilterCutoff, &g_element1);

    // The handle names the unit and the cutoff index, and its reads come from the unit's current
    // program.
    CAAUParameter cutoff(&unit, kParam_FilterCutoff, 0, 0);
    EXPECT_STREQ(cutoff.ParameterInfo().name, "Filter Cutoff");
    EXPECT_EQ(cutoff.ParameterInfo().maxValue, 12000);
    EXPECT_EQ(cutoff.GetValue(), 1000);
    // Without a host to report to, the value is stored all the same.
    cutoff.SetValue(nullptr, nullptr, 2500);
    EXPECT_EQ(cutoff.GetValue(), 2500);
    EXPECT_EQ(unit.CurrentProgram()->GetParameter(kParam_FilterCutoff), 2500);
    listener.DoCallbacks();
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].value, 2500);

    // Host automation reaches the listener through the editor as well.
    g_deliveries.clear();
    unit.SetParameter(kParam_FilterCutoff, 50.0f);
    listener.DoCallbacks();
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].value, 50);

    // A default-constructed handle has no owner, yet still reports an empty name and a zero
    // maximum.
    CAAUParameter empty;
    EXPECT_STREQ(empty.ParameterInfo().name, "");
    EXPECT_EQ(empty.ParameterInfo().maxValue, 0);
}
