/*
 * Keeps a process-wide list of instance pointers behind one critical region, so any caller can
 * reach the instances whose OSC port offset parameter equals a given index. Every entry point
 * holds the lock through Locked for its whole body, so a walk never overlaps an add or a remove.
 * The setters act on every match; the getters stop at the first match, in the order the instances
 * joined.
 */
#include "plugin/VmraInstanceTracker.h"

#include <algorithm>
#include <vector>

#include "platform/Multiprocessing.h"
#include "plugin/VmraAuBase.h"
#include "plugin/DataToGui.h"

namespace
{
// Lives as long as the plug-in's module: a host unloads the module only
// after closing every instance.
struct Registry
{
    Registry() { MPCreateCriticalRegion(&lock); }
    ~Registry() { MPDeleteCriticalRegion(lock); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    MPCriticalRegionID lock = nullptr;
    std::vector<VmraAuBase*> instances;
};

// A function-local static is built on the first call, and C++ runs that construction once even
// when several threads call at the same time.
Registry& registry()
{
    static Registry r;
    return r;
}

class Locked
{
public:
    // Waits with no time limit. The destructor releases the region on every path out, including
    // the early returns inside the loops.
    Locked() : m_r(registry()) { MPEnterCriticalRegion(m_r.lock, kDurationForever); }
    ~Locked() { MPExitCriticalRegion(m_r.lock); }
    std::vector<VmraAuBase*>& instances() { return m_r.instances; }

private:
    Registry& m_r;
};

// Exact float comparison: oscIndex 3 matches only a stored 3.0, never 2.9 or 3.1.
bool matches(VmraAuBase* unit, int oscIndex)
{
    return unit->CurrentProgram()->GetParameter(kParam_OSCPortOffset) == static_cast<float>(oscIndex);
}
} // namespace

void VmraInstanceTracker::AddInstance(VmraAuBase* unit)
{
    Locked locked;
    auto& v = locked.instances();
    // The find keeps each instance in the list at most once.
    if (std::find(v.begin(), v.end(), unit) == v.end())
        v.push_back(unit);
}

void VmraInstanceTracker::RemoveInstance(VmraAuBase* unit)
{
    Locked locked;
    auto& v = locked.instances();
    v.erase(std::remove(v.begin(), v.end(), unit), v.end());
}

void VmraInstanceTracker::SetParameterOnAllByOSCIndex(int oscIndex, int param, float value)
{
    // An invalid parameter index is refused before the lock is taken.
    if (!IsValidParamIndex(param))
        return;
    Locked locked;
    for (VmraAuBase* unit : locked.instances())
        if (matches(unit, oscIndex))
        {
            unit->CurrentProgram()->SetParameter(param, value);
            unit->StateChanged();
        }
}

float VmraInstanceTracker::GetParameterFromAllByOSCIndex(int oscIndex, int param)
{
    if (!IsValidParamIndex(param))
        return 0;
    Locked locked;
    for (VmraAuBase* unit : locked.instances())
        if (matches(unit, oscIndex))
            return unit->CurrentProgram()->GetParameter(param);
    return 0;
}

void VmraInstanceTracker::SetGUIBoolValueOnAllByOSCIndex(int oscIndex, int indicator, int on)
{
    if (indicator < 0 || indicator > 7)
        return;
    Locked locked;
    for (VmraAuBase* unit : locked.instances())
        if (matches(unit, oscIndex))
            if (DataToGui* data = unit->GetDataToGui())
                Publish(data->guiBools[indicator], on != 0);
}

bool VmraInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(int oscIndex, int indicator)
{
    if (indicator < 0 || indicator > 7)
        return false;
    Locked locked;
    for (VmraAuBase* unit : locked.instances())
        if (matches(unit, oscIndex))
        {
            DataToGui* data = unit->GetDataToGui();
            // Only the first match counts: when it has no DataToGui the answer is false, even if a
            // later match has one.
            return data && Observe(data->guiBools[indicator]);
        }
    return false;
}

int VmraInstanceTracker::NumInstances()
{
    Locked locked;
    return static_cast<int>(locked.instances().size());
}
