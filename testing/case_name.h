// CaseName: the name generator of a parameterised suite whose parameter has a
// `name` member (a C string or std::string), so that each case is listed and
// filtered by that name: INSTANTIATE_TEST_SUITE_P(P, Suite, Values(...),
// testing::CaseName()).
//
// Thread-safety: stateless; any thread.
#ifndef BLOBLOADER_ENGINE_TESTS_SUPPORT_CASE_NAME_H_
#define BLOBLOADER_ENGINE_TESTS_SUPPORT_CASE_NAME_H_

#include <string>

#include <gtest/gtest.h>

namespace blobloader {
namespace testing {

struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace testing
}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_TESTS_SUPPORT_CASE_NAME_H_
