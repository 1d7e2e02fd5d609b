#ifndef KARVEX_DIAGNOSIS_API_COMEVENTS_DIAGNOSISCOMMON_H
#define KARVEX_DIAGNOSIS_API_COMEVENTS_DIAGNOSISCOMMON_H

namespace orv::carcom::diagnosis::interfaces
{

/// Common base of the diagnosis payload records.
class ComEvents_DiagnosisCommon
{
};

} // namespace orv::carcom::diagnosis::interfaces

#endif
