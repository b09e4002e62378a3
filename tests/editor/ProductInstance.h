// One plug-in made as its entry point makes it, with its product editor,
// for the editor tests that drive it in-process: the test is the host.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "editor/VmraXFadeLooperView.h"
#include "gui/Manager.h"
#include "plugin/ParameterValues.h"
#include "plugin/VmraXFadeLooperEffect.h"
#include "plugin/VmraXFadeLooperSynth.h"
#include "testsupport/GuiTestSupport.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace editortest
{
using guitest::HostRecorder;
using guitest::HostWindow;
using guitest::WaitFor;

class ProductInstance
{
public:
    explicit ProductInstance(bool effect)
    {
        if (effect)
            m_plugin = new VmraXFadeLooperEffect(&HostRecorder::Callback);
        else
            m_plugin = new VmraXFadeLooperSynth(&HostRecorder::Callback);
        m_view = new VmraXFadeLooperView(m_plugin);
        m_view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
        m_plugin->setSampleRate(44100);
        m_plugin->setBlockSize(256);
        m_plugin->resume();
    }
    ~ProductInstance()
    {
        m_plugin->dispatcher(effEditClose, 0, 0, nullptr, 0); // as hosts do, before effClose
        m_plugin->dispatcher(effClose, 0, 0, nullptr, 0);
        delete m_plugin; // and its editor
    }

    bool Open(HostWindow& host) { return m_plugin->dispatcher(effEditOpen, 0, 0, host.Handle(), 0) != 0; }
    void Close() { m_plugin->dispatcher(effEditClose, 0, 0, nullptr, 0); }
    void Idle() { m_plugin->dispatcher(effEditIdle, 0, 0, nullptr, 0); }
    ProductInstance(const ProductInstance&) = delete;
    ProductInstance& operator=(const ProductInstance&) = delete;
    bool Until(const std::function<bool()>& condition, int timeoutMs = 8000)
    {
        return WaitFor(condition, timeoutMs, [&] { Idle(); });
    }
    // Idles a while: time for something that should not happen.
    void Settle(int ms = 300)
    {
        WaitFor([] { return false; }, ms, [&] { Idle(); });
    }
    bool Frames(long n, int timeoutMs = 20000)
    {
        long target = M()->FrameCount() + n;
        return Until([&] { return M()->FrameCount() >= target; }, timeoutMs);
    }
    // Renders a few blocks: a loaded sample takes effect on the audio thread.
    void Render(int blocks = 4)
    {
        std::vector<float> in(256, 0.0f), left(256), right(256);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < blocks; ++i)
            m_plugin->processReplacing(inputs, outputs, 256);
    }
    bool LoadSample(const std::string& path)
    {
        if (AudioUnitSetProperty(m_plugin, kOrvoProperty_SamplePath, 0, 0, path.c_str(), path.size() + 1) != noErr)
            return false;
        bool loaded = m_plugin->vendorSpecific(VmraXFadeLooperPlugin::kWaitForLoadsSelector, 10000, nullptr, 0) == 1;
        Render();
        return loaded;
    }
    // The host sets a parameter to a plain value.
    void SetPlain(int index, float plain)
    {
        AudioUnitParameter p = {m_plugin, static_cast<AudioUnitParameterID>(index), 0, 0};
        m_plugin->setParameter(index, AUParameterValueToLinear(plain, &p));
    }
    float Plain(int index) const { return m_plugin->CurrentProgram()->GetParameter(index); }

    VmraXFadeLooperPlugin* Plugin() const { return m_plugin; }
    VmraXFadeLooperView* View() const { return m_view; }
    VL::Manager* M() const { return m_view->GetManager(); }
    const VmraXFadeLooperView::Elements& E() const { return m_view->GetElements(); }

protected:
    VmraXFadeLooperPlugin* m_plugin;
    VmraXFadeLooperView* m_view;
};
} // namespace editortest
