// Every opened plug-in instance in the process, so that the scripts of one
// instance can reach the others by their OSC port offset. An instance joins
// once it is whole and its host holds it (effOpen, or the first resume) and
// leaves first thing in effClose or its destruction: a walk, which holds the
// registry's lock, never reaches one being built or torn down.
#pragma once

class VmraAuBase;

class VmraInstanceTracker
{
public:
    // Adding an instance that is already in does nothing.
    static void AddInstance(VmraAuBase* unit);
    static void RemoveInstance(VmraAuBase* unit);

    // Stores the plain value directly into the current program of every
    // instance whose OSC index matches, then asks its host to re-read.
    static void SetParameterOnAllByOSCIndex(int oscIndex, int param, float value);
    // The value in the first matching instance; 0 when none matches.
    static float GetParameterFromAllByOSCIndex(int oscIndex, int param);
    static void SetGUIBoolValueOnAllByOSCIndex(int oscIndex, int indicator, int on);
    static bool GetGUIBoolValueFromAllByOSCIndex(int oscIndex, int indicator);

    static int NumInstances();
};
