/*
 * Hands out result codes: the base answers 0, the record its stored m_resultCode.
 */
#include "engine/import/result.h"

namespace blobloader {

IResultInfo::~IResultInfo() = default;
int IResultInfo::GetResultCode() const { return 0; }

CBlobloadResult::~CBlobloadResult() = default;
int CBlobloadResult::GetResultCode() const { return m_resultCode; }

}  // namespace blobloader
