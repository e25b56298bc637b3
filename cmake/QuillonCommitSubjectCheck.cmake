# The commit-subject check (ctest CommitSubjects.*): every commit made after
# the base commit below has a subject of at most 72 characters (one line; the
# body says the rest), so that `git log --oneline` stays readable. Older
# commits are left as they are. Outside a git checkout, or in a shallow
# clone that lacks the base commit, the check is skipped with a message. It
# has a planted fault: a repository made for the test, whose long subject
# after its base must be reported and whose long subject before it must not.

set(QLN_COMMIT_SUBJECT_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_commit_subjects.py)
set(QLN_COMMIT_SUBJECT_BASE d01c0e2c0f01ae4799067a143881db6da92ce90b)
add_test(NAME CommitSubjects.NoneTooLong
         COMMAND python3 ${QLN_COMMIT_SUBJECT_CHECK} --repo ${CMAKE_SOURCE_DIR} --base ${QLN_COMMIT_SUBJECT_BASE})
set_tests_properties(CommitSubjects.NoneTooLong PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME CommitSubjects.PlantedLongSubjectIsCaught COMMAND python3 ${QLN_COMMIT_SUBJECT_CHECK} --plant)
set_tests_properties(CommitSubjects.PlantedLongSubjectIsCaught PROPERTIES
  PASS_REGULAR_EXPRESSION "long subject: [0-9a-f]+ \\(78 characters\\): New planted[^\n]*\n3 commits after [0-9a-f]+ checked, 1 with[^\n]*\n[^\n]*\nmissing base: 77"
  FAIL_REGULAR_EXPRESSION "Old planted")
