// Controls and widgets without a window: value conversions through the
// plug-in's unit rules, refused parameter indices, the knob angle, the
// envelope curve, the calibration texts, the waveform markers and buttons.
// A real plug-in instance holds the parameters; no X server is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/WidgetLayout.h"

using namespace guitest;
using namespace widgettest;

namespace
{
// An editor that hands the instance's parameter changes to a binding, as
// the product editor does while its window is open.
class BindingEditor : public VmraEditor
{
public:
    using VmraEditor::VmraEditor;
    bool GetSize(int&, int&) override { return false; }
    void setParameter(int index, float value) override
    {
        if (binding)
            binding->Notify(index, value);
    }
    ParameterBinding* binding = nullptr;
};

// A plug-in and a manager of its own to build elements into, as the editor
// will, with the instance's parameters behind it.
class Instance
{
public:
    Instance()
    {
        setenv("XDG_CONFIG_HOME", m_folder.Path().c_str(), 1);
        HostRecorder::Clear();
        m_plugin.reset(new VstSynth(&HostRecorder::Callback));
        m_editor = new BindingEditor(m_plugin.get());
        m_plugin->SetVmraEditor(m_editor);
        m_binding = new ParameterBinding(m_plugin.get());
        m_editor->binding = m_binding;
        m_manager.reset(new VL::Manager(m_binding));
    }
    ~Instance()
    {
        m_editor->binding = nullptr;
        m_manager.reset();
        m_plugin.reset();
    }
    VL::Manager* M() { return m_manager.get(); }
    VstSynth* Plugin() { return m_plugin.get(); }
    float Plain(int index) { return m_plugin->CurrentProgram()->GetParameter(index); }
    void SetPlain(int index, float plain) { m_plugin->CurrentProgram()->SetParameter(index, plain); }
    // Delivers every bound parameter's current value, as the editor's open does.
    void Deliver() { m_binding->DeliverAll(); }
    float PlaceNow(int index) { return m_binding->ToPlace(index, m_binding->Value(index)); }
    VL::ParameterSpec Spec(int index)
    {
        VL::ParameterSpec spec;
        m_binding->Describe(index, spec);
        return spec;
    }

private:
    ScratchFolder m_folder;
    std::unique_ptr<VstSynth> m_plugin;
    BindingEditor* m_editor;     // owned by the plug-in
    ParameterBinding* m_binding; // owned by the manager
    std::unique_ptr<VL::Manager> m_manager;
};

// The knob's pointer for a value, and a knob to drive through its mouse calls.
const CGPoint kAt{0, 0};
} // namespace

// ---- controls ---------------------------------------------------------------------------

TEST(WidgetControls, NormalisedValuesFollowThePluginsUnitRules)
{
    Instance in;
    struct
    {
        int param;
        float plain, normalised;
    } cases[] = {
        {kParam_PulseWidth, 0.3f, 0.3f},                                             // 0...1
        {kParam_Volume, 1.5f, 0.75f},                                                // 0...2
        {kParam_FilterEnvAmount, -2.0f, 0.25f},                                      // -4...4
        {kParam_FilterCutoff, 1000.0f, static_cast<float>(std::log2(20.0) / std::log2(240.0))}, // hertz: logarithmic
        {kParam_FilterCutoff, 50.0f, 0.0f},
        {kParam_Unused13, 0.0f, 0.0f}, // no range: the maximum
    };
    for (const auto& c : cases)
    {
        in.SetPlain(c.param, c.plain);
        EXPECT_NEAR(c.normalised, in.PlaceNow(c.param), 1e-6)
            << "parameter " << c.param;
    }
}

TEST(WidgetControls, SettingFromANormalisedValueSnapsIntegerValuedControlsAndAutomates)
{
    Instance in;
    VL::OrvoKnobRenderer* renderer = new VL::OrvoKnobRenderer(in.M());
    struct
    {
        VL::Control* control;
        float n;
        float plain;      // stored
        float snapped;    // n afterwards
    } cases[] = {
        // Plain units: the plug-in's linear-to-value rules.
        {new VL::Knob(in.M(), kParam_PulseWidth, 0, 0, 10), 0.3f, 0.3f, 0.3f},
        {new VL::Knob(in.M(), kParam_FilterType, 0, 0, 10), 0.3f, 1.2f, 0.3f},
        {new VL::Knob(in.M(), kParam_FilterCutoff, 0, 0, 10), 0.5f, static_cast<float>(50 * std::sqrt(240.0)), 0.5f},
        // Integer-valued: indexed, boolean, note numbers; whole values, n on them.
        {new VL::Knob(in.M(), kParam_LoopMode, 0, 0, 10), 0.6f, 1.0f, 0.5f},
        {new VL::Knob(in.M(), kParam_SaturationOnOff, 0, 0, 10), 0.7f, 1.0f, 1.0f},
        {new VL::Knob(in.M(), kParam_RootNote, 0, 0, 10), 0.5f, 64.0f, 64.0f / 127.0f},
        {new VL::Knob(in.M(), kParam_Beats, 0, 0, 10), 0.1f, 7.0f, 6.0f / 63.0f},
        // Relative semitones: fractions for a plain knob, whole ones for the
        // product's knob.
        {new VL::Knob(in.M(), kParam_PitchWheelRange, 0, 0, 10), 0.37f, 4.44f, 0.37f},
        {new VL::OrvoKnob(in.M(), renderer, kParam_PitchWheelRange, nullptr, 0, 0, 10), 0.37f, 4.0f, 4.0f / 12.0f},
    };
    for (const auto& c : cases)
    {
        HostRecorder::Clear();
        c.control->PerformFromPlace(c.n);
        const float n = c.control->Value();
        int index = c.control->Index();
        EXPECT_NEAR(c.plain, in.Plain(index), 1e-4) << "parameter " << index;
        EXPECT_NEAR(c.snapped, n, 1e-6) << "parameter " << index;
        auto calls = HostRecorder::Calls();
        ASSERT_EQ(1u, calls.size()) << "parameter " << index;
        EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterAutomate), index), calls[0]);
    }
    float n = 0.55f;
    EXPECT_FLOAT_EQ(2.0f, VL::ControlBase::GetNormalisedAsIntegerValued(in.Spec(kParam_FilterType), n));
    EXPECT_FLOAT_EQ(0.5f, n);
    n = 0.3f;
    EXPECT_FLOAT_EQ(0.0f, VL::ControlBase::GetNormalisedAsIntegerValued(in.Spec(kParam_Unused13), n));
    EXPECT_FLOAT_EQ(0.0f, n); // no range: no division by it
}

namespace
{
// A knob that counts how often it is told a value.
class CountingKnob : public VL::Knob
{
public:
    CountingKnob(VL::Manager* manager, int index) : VL::Knob(manager, index, 0, 0, 10) {}
    void ParameterChange(int index, float plain) override
    {
        ++told;
        VL::Knob::ParameterChange(index, plain);
    }
    int told = 0;
};
} // namespace

TEST(WidgetControls, ADraggedKnobIsToldItsValueOnceAndTheOthersHearOfIt)
{
    Instance in;
    CountingKnob* dragged = new CountingKnob(in.M(), kParam_FilterCutoff);
    CountingKnob* other = new CountingKnob(in.M(), kParam_FilterCutoff);
    HostRecorder::Clear();
    dragged->MouseDown(kAt, 0);
    for (int y : {10, 20, 30})
    {
        dragged->MouseDrag(CGPoint{0, static_cast<double>(y)}, 0);
        in.M()->Port()->Deliver(); // as the manager does after each move
    }
    dragged->MouseUp(CGPoint{0, 30}, 0);
    in.M()->Port()->Deliver();
    // The knob shows what it set; the other knob was told, and agrees.
    EXPECT_EQ(0, dragged->told);
    EXPECT_EQ(3, other->told);
    EXPECT_NEAR(0.15f, dragged->Value(), 1e-6);
    EXPECT_FLOAT_EQ(dragged->Value(), other->Value());
    EXPECT_FLOAT_EQ(dragged->Value(), in.PlaceNow(kParam_FilterCutoff));
    // The host saw one gesture with three moves.
    auto calls = HostRecorder::Calls();
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterBeginEdit), int(kParam_FilterCutoff)), calls.front());
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterEndEdit), int(kParam_FilterCutoff)), calls.back());
    // Once the gesture is over, a change from elsewhere reaches both.
    in.SetPlain(kParam_FilterCutoff, 2000);
    in.Deliver();
    EXPECT_EQ(1, dragged->told);
    EXPECT_FLOAT_EQ(dragged->Value(), other->Value());
}

TEST(WidgetControls, AParameterIndexOutsideTheTableIsRefusedBeforeAnythingIsRegistered)
{
    Instance in;
    VL::OrvoKnobRenderer* renderer = new VL::OrvoKnobRenderer(in.M());
    const size_t elements = in.M()->Elements().size();
    for (int index : {-1, kNumParams, 1000, -2147483647 - 1})
    {
        EXPECT_THROW(new VL::Knob(in.M(), index, 0, 0, 10), std::out_of_range) << index;
        EXPECT_THROW(new VL::OrvoKnob(in.M(), renderer, index, "x", 0, 0, 10), std::out_of_range) << index;
        EXPECT_THROW(new VL::Slider(in.M(), index, 0, 0, 10, 10, VL::Slider::kHorizontal), std::out_of_range);
        EXPECT_THROW(new VL::OrvoSlider(in.M(), index, 0, 0, 10, 10, VL::Slider::kHorizontal, VL::Vec4(1, 1, 1, 1),
                                        VL::OrvoSlider::kPointsUp, 0),
                     std::out_of_range);
    }
    // Envelopes whose parameters would run past the table.
    EXPECT_THROW(new VL::EnvDisplay(in.M(), 81, 2, 1, 0, 0, 100, 30, -1), std::out_of_range);
    EXPECT_THROW(new VL::EnvDisplay(in.M(), -1, 2, 1, 0, 0, 100, 30, -1), std::out_of_range);
    EXPECT_THROW(new VL::EnvDisplay(in.M(), 0, 0, 0, 0, 0, 100, 30, -1), std::out_of_range);
    EXPECT_THROW(new VL::EnvDisplay(in.M(), 0, -1, 2, 0, 0, 100, 30, -1), std::out_of_range);
    EXPECT_THROW(new VL::AdsrGroup(in.M(), "x", renderer, 81, 25, -1), std::out_of_range);
    EXPECT_THROW(new VL::OrvoKnob(in.M(), nullptr, 0, "x", 0, 0, 10), std::invalid_argument);
    EXPECT_EQ(elements, in.M()->Elements().size());
    EXPECT_EQ(0, renderer->Count());
    // The last parameters of the table are fine.
    new VL::EnvDisplay(in.M(), 80, 2, 1, 0, 0, 100, 30, -1);
    new VL::AdsrGroup(in.M(), "last", renderer, 80, 25, -1);
    EXPECT_EQ(7, renderer->Count());
}

TEST(WidgetControls, StatefulButtonsAndButtonsCallBackAsTheirTypeSays)
{
    Instance in;
    static std::vector<std::string> calls;
    calls.clear();
    VL::Button::Callback record = [](VL::Button* b, void* data) {
        calls.push_back(b->Caption() + (static_cast<VL::StatefulButton*>(b)->GetState() ? " on" : " off") +
                        static_cast<const char*>(data));
    };
    static char tag[] = "!";
    // Elements belong to the manager, which deletes them.
    VL::StatefulButton* toggle =
        new VL::StatefulButton(in.M(), "toggle", record, tag, 0, 0, 10, 10, -2, VL::StatefulButton::kToggle);
    VL::StatefulButton* momentary =
        new VL::StatefulButton(in.M(), "momentary", record, tag, 0, 0, 10, 10, -2, VL::StatefulButton::kMomentary);
    EXPECT_FALSE(toggle->GetState()); // a toggle starts off, a momentary button on
    EXPECT_TRUE(momentary->GetState());
    for (VL::StatefulButton* b : {toggle, momentary})
        for (int i = 0; i < 2; ++i)
        {
            b->MouseDown(kAt, 0);
            b->MouseUp(kAt, 0);
        }
    EXPECT_EQ((std::vector<std::string>{"toggle on!", "toggle off!", "momentary off!", "momentary off!"}), calls);
    EXPECT_TRUE(momentary->GetState());

    // A plain button calls on release only, and never edits.
    calls.clear();
    VL::Button* plain = new VL::Button(
        in.M(), "plain", [](VL::Button* b, void*) { calls.push_back(b->Caption()); }, nullptr, 0, 0, 10, 10, -2);
    HostRecorder::Clear();
    plain->MouseDown(kAt, 0);
    plain->MouseDrag(kAt, 0);
    EXPECT_TRUE(calls.empty());
    plain->MouseUp(kAt, 0);
    EXPECT_EQ(std::vector<std::string>{"plain"}, calls);
    EXPECT_TRUE(HostRecorder::Calls().empty());
}

// ---- knobs ------------------------------------------------------------------------------

TEST(WidgetKnob, PointerAngleFollowsTheValue)
{
    const float pi = static_cast<float>(M_PI);
    struct
    {
        float n, angle;
    } cases[] = {
        {0.0f, -0.75f * pi}, {0.5f, 0.0f}, {1.0f, 0.75f * pi}, {0.25f, -0.375f * pi}, // (2n - 1) 3 pi / 4
        {-1.0f, -0.75f * pi}, {2.0f, 0.75f * pi}, {NAN, -0.75f * pi},                // never past the sweep
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.angle, VL::OrvoKnob::AngleFor(c.n), 1e-6) << c.n;

    // A value delivered to the knob turns its pointer in the renderer.
    Instance in;
    VL::OrvoKnobRenderer* renderer = new VL::OrvoKnobRenderer(in.M());
    VL::OrvoKnob* knob = new VL::OrvoKnob(in.M(), renderer, kParam_PulseWidth, "PW", 10, 20, 40);
    EXPECT_EQ(0.0f, renderer->Info(knob->RenderIndex()).angle);
    for (float plain : {0.0f, 0.5f, 1.0f, 0.25f})
    {
        in.SetPlain(kParam_PulseWidth, plain);
        in.Deliver();
        EXPECT_FLOAT_EQ(plain, knob->Value());
        EXPECT_NEAR(VL::OrvoKnob::AngleFor(plain), renderer->Info(knob->RenderIndex()).angle, 1e-6);
    }
    // A label adds 5 pixels above the box, but only the box takes clicks.
    VL::Bounds b;
    knob->ExtendBounds(b);
    EXPECT_TRUE(b == VL::Bounds(10, 20, 0, 50, 65, 0));
    EXPECT_EQ(knob, knob->HitTest(CGPoint{50, 60}));  // edges included
    EXPECT_EQ(nullptr, knob->HitTest(CGPoint{30, 62}));
}

TEST(WidgetKnob, ColourComesFromTheUnitAndTheRimFromTheShapeTable)
{
    struct
    {
        AudioUnitParameterUnit unit;
        VL::Vec4 colour;
    } cases[] = {
        {kAudioUnitParameterUnit_Boolean, {0.7f, 0.7f, 0.8f, 1}},
        {kAudioUnitParameterUnit_Seconds, {0.8f, 0.1f, 0.9f, 1}},
        {kAudioUnitParameterUnit_Milliseconds, {0.8f, 0.1f, 0.9f, 1}},
        {kAudioUnitParameterUnit_Hertz, {0.2f, 0.7f, 0.9f, 1}},
        {kAudioUnitParameterUnit_RelativeSemiTones, {0, 0.5f, 1, 1}},
        {kAudioUnitParameterUnit_MIDINoteNumber, {0.1f, 0.6f, 0.3f, 1}},
        {kAudioUnitParameterUnit_LinearGain, {1, 0.2f, 0.2f, 1}},
        {kAudioUnitParameterUnit_Generic, {1, 0.6f, 0, 1}},
        {kAudioUnitParameterUnit_Indexed, {1, 0.6f, 0, 1}},
    };
    for (const auto& c : cases)
    {
        VL::Vec4 got = VL::OrvoKnob::ColourFor(c.unit);
        EXPECT_TRUE(got.x == c.colour.x && got.y == c.colour.y && got.z == c.colour.z && got.w == c.colour.w)
            << "unit " << c.unit;
    }
    Instance in;
    VL::OrvoKnobRenderer* renderer = new VL::OrvoKnobRenderer(in.M());
    VL::OrvoKnob* cutoff = new VL::OrvoKnob(in.M(), renderer, kParam_FilterCutoff, nullptr, 0, 0, 30);
    VL::OrvoKnobRenderInfo info = renderer->Info(cutoff->RenderIndex());
    EXPECT_FLOAT_EQ(0.2f, info.colour[0]);
    EXPECT_FLOAT_EQ(0.9f, info.colour[2]);

    // Rows 0 and 10 reach the radius along the pointer, rows 1 and 9 are the
    // notches at half of it, the rest the disc at three quarters.
    const auto& shape = VL::OrvoKnobRenderer::ShapeTable();
    for (int j = 0; j < VL::OrvoKnobRenderer::kRows; ++j)
    {
        double a = j * 0.2 * M_PI;
        double c = (j == 0 || j == 10) ? 1.0 : (j == 1 || j == 9) ? 0.5 : 0.75;
        const double expected[5] = {0.7 * std::sin(a), 0.7 * std::cos(a), 0.7, c * std::sin(a), c * std::cos(a)};
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(expected[k], shape[j][k], 1e-6) << "row " << j << " column " << k;
    }
}

// ---- the envelope display ---------------------------------------------------------------------

namespace
{
std::vector<std::pair<float, float>> pointsOf(const VL::EnvDisplay* d)
{
    std::vector<std::pair<float, float>> out;
    for (int i = 0; i < d->PointCount(); ++i)
        out.emplace_back(d->Points()[2 * i], d->Points()[2 * i + 1]);
    return out;
}

// An attack, decay and release envelope: times, shapes, sustain level.
VL::EnvDisplay* envelope(VL::Manager* m, float width, float releaseOff, const float times[3], const float shapes[3],
                         float sustain)
{
    VL::EnvDisplay* d = new VL::EnvDisplay(m, kParam_Attack, 2, 1, 0, 0, width, 34, releaseOff);
    for (int k = 0; k < 3; ++k)
    {
        d->SetValue(k, times[k]);
        d->SetValue(3 + k, shapes[k]);
    }
    d->SetValue(6, 1.0f); // the end of the attack
    d->SetValue(7, sustain);
    return d;
}
} // namespace

TEST(WidgetEnvelope, AllTimesZeroGiveVerticalStagesAroundAFullWidthSustain)
{
    Instance in;
    const float times[3] = {0, 0, 0}, shapes[3] = {0, 0, 0};
    VL::EnvDisplay* d = envelope(in.M(), 110, -1, times, shapes, 0.6f);
    EXPECT_TRUE(d->IsDirty());
    d->Build();
    EXPECT_FALSE(d->IsDirty());
    std::vector<std::pair<float, float>> expected{{0, 0}, {0, 1}, {0, 0.6f}, {110, 0.6f}, {110, 0}};
    EXPECT_EQ(expected, pointsOf(d));
}

TEST(WidgetEnvelope, AReleaseAtTheReleaseOffTimeEndsTheCurveAfterTheSustain)
{
    Instance in;
    const float shapes[3] = {1, 1, 1};
    struct
    {
        float release;
        float endY;     // where the curve ends
        float sustainX; // the end of the sustain segment
    } cases[] = {
        {5.0f, 0.5f, 120.0f},                  // off: 1 + 1 + 1 seconds over 120 pixels
        {4.5f, 0.0f, 120.0f * 3.0f / 7.5f},    // on: 1 + 1 + 1 + 4.5 seconds
    };
    for (const auto& c : cases)
    {
        const float times[3] = {1, 1, c.release};
        VL::EnvDisplay* d = envelope(in.M(), 120, 5, times, shapes, 0.5f);
        d->Build();
        std::vector<std::pair<float, float>> p = pointsOf(d);
        ASSERT_FALSE(p.empty());
        EXPECT_NEAR(120.0f, p.back().first, 1e-3) << c.release;
        EXPECT_NEAR(c.endY, p.back().second, 1e-6) << c.release;
        // The sustain segment's end is a point at the sustain level.
        bool found = false;
        for (const auto& q : p)
            found = found || (std::fabs(q.first - c.sustainX) < 1e-3f && std::fabs(q.second - 0.5f) < 1e-6f);
        EXPECT_TRUE(found) << c.release;
        EXPECT_LE(d->PointCount(), d->Capacity());
    }
}

TEST(WidgetEnvelope, StagesFollowTheirCurveShapes)
{
    Instance in;
    // One second each for attack and decay over 300 pixels: 100 pixels a stage.
    struct
    {
        float shape;
        // The level at t (0...1) of the attack (0 to 1) and of the decay (1 to 0.2).
        double (*attack)(double);
        double (*decay)(double);
    } cases[] = {
        {1.0f, [](double t) { return t; }, [](double t) { return 1 - 0.8 * t; }},                 // straight
        {0.0f, [](double t) { return t * t; }, [](double t) { return 1 - 0.8 * (2 * t - t * t); }}, // slow start, fast fall
        {0.5f, [](double t) { return 0.5 * t + 0.5 * t * t; },
         [](double t) { return 1 - 0.8 * (1.5 * t - 0.5 * t * t); }},
    };
    for (const auto& c : cases)
    {
        const float times[3] = {1, 1, 0}, shapes[3] = {c.shape, c.shape, 1};
        VL::EnvDisplay* d = envelope(in.M(), 300, -1, times, shapes, 0.2f);
        d->Build();
        std::vector<std::pair<float, float>> p = pointsOf(d);
        // (0, 0), 100 attack points and its end, 100 decay points and its end,
        // the sustain's end, the release's end.
        ASSERT_EQ(1u + 101 + 101 + 1 + 1, p.size()) << c.shape;
        for (int i = 0; i < 100; ++i)
        {
            EXPECT_NEAR(c.attack(i / 100.0), p[1 + i].second, 1e-4) << "shape " << c.shape << " attack " << i;
            EXPECT_NEAR(c.decay(i / 100.0), p[102 + i].second, 1e-4) << "shape " << c.shape << " decay " << i;
            EXPECT_FLOAT_EQ(static_cast<float>(i), p[1 + i].first);
        }
        EXPECT_EQ(std::make_pair(100.0f, 1.0f), p[101]);
        EXPECT_EQ(std::make_pair(200.0f, 0.2f), p[202]);
        EXPECT_EQ(std::make_pair(300.0f, 0.2f), p[203]);
        EXPECT_EQ(std::make_pair(300.0f, 0.0f), p[204]);
    }
}

TEST(WidgetEnvelope, ParameterChangesMarkItDirtyAndNeverOverfillThePoints)
{
    Instance in;
    VL::OrvoKnobRenderer* renderer = new VL::OrvoKnobRenderer(in.M());
    VL::AdsrGroup* group = new VL::AdsrGroup(in.M(), "Amplitude", renderer, kParam_Attack, 25, -1);
    VL::EnvDisplay* d = group->Display();
    EXPECT_FLOAT_EQ(1.0f, d->Value(6)); // the attack ends at full level
    EXPECT_EQ(0.0f, d->Value(8));       // the release ends at 0
    in.SetPlain(kParam_Attack, 2.5f);
    in.SetPlain(kParam_Sustain, 0.25f);
    in.Deliver();
    EXPECT_TRUE(d->IsDirty());
    EXPECT_FLOAT_EQ(2.5f, d->Value(0));
    EXPECT_FLOAT_EQ(0.25f, d->Value(7));
    EXPECT_FLOAT_EQ(1.0f, d->Value(6)); // the spare slot has no listener
    d->Build();
    EXPECT_FALSE(d->IsDirty());
    // Widths with a fraction and every mix of times stay within the capacity.
    for (float width : {0.0f, 1.0f, 110.0f, 110.7f, 333.3f})
        for (float t0 : {0.0f, 0.3f, 5.0f})
            for (float t2 : {0.0f, 1e-3f, 4.99f})
            {
                const float times[3] = {t0, 5 - t0, t2}, shapes[3] = {0, 0.5f, 1};
                VL::EnvDisplay* e = envelope(in.M(), width, -1, times, shapes, 0.7f);
                e->Build();
                EXPECT_LE(e->PointCount(), e->Capacity());
                ASSERT_GE(e->PointCount(), 5);
                // Nothing is cut off: the release ends at the right edge.
                EXPECT_NEAR(width, e->Points()[2 * e->PointCount() - 2], 1e-3) << width << " " << t0 << " " << t2;
                EXPECT_EQ(0.0f, e->Points()[2 * e->PointCount() - 1]) << width << " " << t0 << " " << t2;
                for (const auto& q : pointsOf(e))
                    EXPECT_TRUE(q.first >= 0 && q.first <= width + 1e-3f && q.second >= -1e-4f && q.second <= 1.0001f)
                        << width << " " << t0 << " " << t2 << ": " << q.first << ", " << q.second;
            }
}

TEST(WidgetEnvelope, TheEnvelopeSectionPlacesItsEightChildren)
{
    Instance in;
    VL::OrvoKnobRenderer* renderer = new VL::OrvoKnobRenderer(in.M());
    VL::AdsrGroup* group = new VL::AdsrGroup(in.M(), "Filter Env", renderer, kParam_FilterEnvAttack, 20, 5);
    // a = 20, c = 22: labelled knobs in the upper row, the shapes below
    // them, the curve above both.
    struct
    {
        int param;
        const char* label;
        float x, y;
    } knobs[] = {
        {19, "A", 0, 22}, {20, "D", 22, 22}, {21, "R", 66, 22}, {22, nullptr, 0, 0},
        {23, nullptr, 22, 0}, {24, nullptr, 66, 0}, {26, "S", 44, 22},
    };
    ASSERT_EQ(8u, group->Children().size());
    for (int i = 0; i < 7; ++i)
    {
        VL::OrvoKnob* k = group->Knob(i);
        EXPECT_EQ(group->Children()[static_cast<size_t>(i)], k);
        EXPECT_EQ(knobs[i].param, k->Index()) << i;
        EXPECT_EQ(knobs[i].label == nullptr, k->Label() == nullptr) << i;
        if (knobs[i].label && k->Label())
        {
            EXPECT_STREQ(knobs[i].label, k->Label()) << i;
        }
        EXPECT_NEAR(knobs[i].x, k->Box().minX, 1e-4) << i;
        EXPECT_NEAR(knobs[i].y, k->Box().minY, 1e-4) << i;
        EXPECT_NEAR(20.0f, k->Box().maxX - k->Box().minX, 1e-4) << i;
        EXPECT_EQ(group, k->GetParent());
    }
    VL::EnvDisplay* d = group->Display();
    EXPECT_EQ(group->Children()[7], d);
    EXPECT_TRUE(d->Box() == VL::Bounds(0, 44, 0, 88, 44 + 27.4f, 0));
    EXPECT_FLOAT_EQ(1.0f, d->Value(6)); // the attack's end level
    EXPECT_EQ(7, renderer->Count());
    // The curve's release is off at 5 seconds.
    const float times[3] = {0, 0, 5};
    for (int k = 0; k < 3; ++k)
        d->SetValue(k, times[k]);
    d->SetValue(7, 0.5f);
    d->Build();
    EXPECT_EQ(std::make_pair(88.0f, 0.5f),
              std::make_pair(d->Points()[2 * d->PointCount() - 2], d->Points()[2 * d->PointCount() - 1]));
}

// ---- the calibration display --------------------------------------------------------------------

TEST(WidgetCalibration, TextsFor120BeatsPerMinuteFourFourAndTwoSeconds)
{
    Instance in;
    DataToGui data{};
    data.tempo = 120.0;
    data.timeSigNumerator = 4;
    data.timeSigDenominator = 4;
    float loop = 2.0f;
    VL::CalibrationDisplay* c = new VL::CalibrationDisplay(in.M(), 0, 0, 100, 40, &data, &loop);
    EXPECT_TRUE(c->UpdateTexts(nullptr));
    EXPECT_EQ("120.00bpm", c->TempoText());
    EXPECT_EQ("   4/4", c->TimeSignatureText());
    EXPECT_EQ("  2.000s", c->SecondsText()); // 2.000 right-aligned in seven characters
    EXPECT_EQ("   1: 0:  0", c->PositionText());
    // Unchanged inputs: nothing formatted again.
    int formats = c->FormatCount();
    EXPECT_FALSE(c->UpdateTexts(nullptr));
    EXPECT_EQ(formats, c->FormatCount());
    Publish(loop, 1.4f);
    EXPECT_TRUE(c->UpdateTexts(nullptr));
    EXPECT_EQ("  1.400s", c->SecondsText());
    EXPECT_EQ("   0: 2:384", c->PositionText()); // 2.8 beats
    EXPECT_EQ("120.00bpm", c->TempoText());
    // A tempo that is not a number is formatted once and gives no position.
    Publish(data.tempo, static_cast<double>(NAN));
    EXPECT_TRUE(c->UpdateTexts(nullptr));
    EXPECT_EQ("", c->PositionText());
    formats = c->FormatCount();
    EXPECT_FALSE(c->UpdateTexts(nullptr));
    EXPECT_EQ(formats, c->FormatCount());
}

TEST(WidgetCalibration, PositionsCarryIntoTheNextBarAtTheBarsLength)
{
    struct
    {
        double seconds, tempo;
        float numerator;
        int denominator;
        VL::CalibrationDisplay::Position expected;
    } cases[] = {
        {2.0, 120, 4, 4, {1, 0, 0}},      // a bar of 4/4
        {0.4999, 120, 4, 4, {0, 1, 0}},   // ticks round up into the next beat
        {1.9999, 120, 4, 4, {1, 0, 0}},   // ... and into the next bar
        {1.4, 120, 3, 4, {0, 2, 384}},    // 3/4: three beats a bar
        {1.4999, 120, 3, 4, {1, 0, 0}},   // 2.9998 beats: the next bar, not beat 3
        {1.5, 120, 3, 4, {1, 0, 0}},
        {2.9999, 120, 6, 8, {2, 0, 0}},   // 6/8: three beats a bar
        {1.2, 120, 6, 8, {0, 2, 192}},
        {1.7, 120, 7, 8, {0, 3, 192}},    // 7/8: three and a half beats a bar
        {1.7499, 120, 7, 8, {1, 0, 0}},   // rounds up to the bar's half beat
        {3.5, 120, 7, 8, {2, 0, 0}},
        {0.0, 120, 4, 4, {0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        VL::CalibrationDisplay::Position p{-1, -1, -1};
        ASSERT_TRUE(VL::CalibrationDisplay::ToPosition(c.seconds, c.tempo, c.numerator, c.denominator, p))
            << c.seconds << " s " << c.numerator << "/" << c.denominator;
        EXPECT_EQ(c.expected.bars, p.bars) << c.seconds << " s " << c.numerator << "/" << c.denominator;
        EXPECT_EQ(c.expected.beat, p.beat) << c.seconds << " s " << c.numerator << "/" << c.denominator;
        EXPECT_EQ(c.expected.ticks, p.ticks) << c.seconds << " s " << c.numerator << "/" << c.denominator;
    }
    // Inputs that give no position.
    struct
    {
        double seconds, tempo;
        float numerator;
        int denominator;
    } bad[] = {{2, 120, 4, 0},   {2, 120, 0, 4},   {-1, 120, 4, 4},        {2, NAN, 4, 4},
               {2, 120, NAN, 4}, {2, 120, 4, -4},  {1e30, 1e30, 1, 1},     {INFINITY, 120, 4, 4}};
    for (const auto& c : bad)
    {
        VL::CalibrationDisplay::Position p{7, 7, 7};
        EXPECT_FALSE(VL::CalibrationDisplay::ToPosition(c.seconds, c.tempo, c.numerator, c.denominator, p))
            << c.seconds << " " << c.tempo << " " << c.numerator << "/" << c.denominator;
        EXPECT_EQ(7, p.bars);
    }
}

// ---- the waveform display -----------------------------------------------------------------------

TEST(WidgetWaveform, MarkersAreLeftOutWithoutGainAndKeptInsideTheDisplay)
{
    struct
    {
        float playPosition, playGain, crossfadePosition, crossfadeGain, recordPosition, recordGain;
        std::vector<std::pair<float, float>> expected; // x (0...256), alpha
    } cases[] = {
        {0.25f, 1, 0.5f, 0.5f, 0.75f, 0, {{64, 1}, {128, 0.5f}}},           // no recording
        {0.25f, 0, 0.5f, -0.3f, 0.75f, 1, {{192, 1}}},                       // nothing plays; recording
        {-0.5f, 1, 1.5f, 2.0f, NAN, 1, {{0, 1}, {256, 1}}},                  // clamped, alpha at most 1, NaN left out
        {0.5f, NAN, 0.5f, 0, 0.5f, 0, {}},
    };
    for (const auto& c : cases)
    {
        DataToGui data{};
        data.playPosition = c.playPosition;
        data.playGain = c.playGain;
        data.crossfadePosition = c.crossfadePosition;
        data.crossfadeGain = c.crossfadeGain;
        data.recordPosition = c.recordPosition;
        data.recordGain = c.recordGain;
        VL::WaveformDisplay::Marker m[3];
        int n = VL::WaveformDisplay::MarkersFor(&data, m);
        std::vector<std::pair<float, float>> got;
        for (int i = 0; i < n; ++i)
            got.emplace_back(m[i].x, m[i].alpha);
        EXPECT_EQ(c.expected, got);
    }
    VL::WaveformDisplay::Marker m[3];
    EXPECT_EQ(0, VL::WaveformDisplay::MarkersFor(nullptr, m));

    // The overview as drawn: inside the display whatever the engine wrote.
    float overview[1024], drawn[1024];
    for (int i = 0; i < 256; ++i)
    {
        overview[4 * i] = overview[4 * i + 2] = static_cast<float>(i);
        overview[4 * i + 1] = i % 3 == 0 ? -2.0f : i % 3 == 1 ? NAN : -0.5f;
        overview[4 * i + 3] = i % 2 ? INFINITY : 0.5f;
    }
    overview[0] = -10;
    overview[1022] = NAN;
    VL::WaveformDisplay::CopyOverview(overview, drawn);
    for (int i = 0; i < 1024; i += 2)
    {
        EXPECT_TRUE(drawn[i] >= 0 && drawn[i] <= 256) << i;
        EXPECT_TRUE(drawn[i + 1] >= -1 && drawn[i + 1] <= 1) << i;
    }
    EXPECT_EQ(-1.0f, drawn[1]);
    EXPECT_EQ(0.0f, drawn[5]);
    EXPECT_EQ(1.0f, drawn[7]);
    EXPECT_EQ(0.0f, drawn[0]);
    EXPECT_EQ(0.0f, drawn[1022]);
}

// ---- sliders ----------------------------------------------------------------------------------

TEST(WidgetSlider, VerticalSlidersFollowThePointerUpTheirBox)
{
    Instance in;
    // Filter Type (0...4) on a slider 200 high from y = 100, under a group at 50.
    VL::Group* group = new VL::Group(in.M());
    group->SetPosition(VL::Vec3(0, 50, 0));
    in.M()->RootGroup()->AddChild(group);
    VL::Slider* slider = new VL::Slider(in.M(), kParam_FilterType, 10, 50, 20, 200, VL::Slider::kVertical);
    group->AddChild(slider);
    const unsigned long shift = 0x200, option = 0x800, command = 0x100;
    struct
    {
        double pressY;
        unsigned long modifiers;
        double dragY;
        float plain;
    } cases[] = {
        {150, 0, 150, 1.0f},        // a quarter of the way up: where the press is
        {150, 0, 250, 3.0f},        // dragged: where the pointer is
        {150, 0, 400, 4.0f},        // past the top
        {150, 0, 0, 0.0f},          // past the bottom
        {210, option, 210, 2.0f},   // 0.4 of the way: the nearest whole value
        {120, shift, 220, 2.2f},    // fine, from the value before (2): 100 * 0.0005 of the range more
        {200, command, 120, 0.0f},  // the default, whatever the drag
    };
    for (const auto& c : cases)
    {
        HostRecorder::Clear();
        slider->MouseDown(CGPoint{20, c.pressY}, c.modifiers);
        slider->MouseDrag(CGPoint{25, c.dragY}, c.modifiers);
        slider->MouseUp(CGPoint{25, c.dragY}, c.modifiers);
        EXPECT_NEAR(c.plain, in.Plain(kParam_FilterType), 1e-5) << c.pressY << " to " << c.dragY;
        auto calls = HostRecorder::Calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(audioMasterBeginEdit, calls.front().first);
        EXPECT_EQ(audioMasterEndEdit, calls.back().first);
    }
}
