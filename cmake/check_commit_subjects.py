#!/usr/bin/env python3
"""Refuses commit subjects longer than 72 characters.

Checks every commit reachable from HEAD but not from the base commit, so
that the history before the rule stays as it is. A subject is the first
paragraph of the message as git shows it in one line (%s): a subject
written over two lines counts as one long line.

Exit codes: 0 every subject fits, 1 a subject is too long (each one is
listed as "long subject: <hash> (<n> characters): <subject>"), 77 nothing
to check (no git, not a checkout, or the base commit is not in this clone,
as in a shallow clone).

--plant builds a small repository in a temporary directory (an old commit
with a long subject as the base, then a short one and a long one) and
checks it: the long subject after the base must be reported and the old
one must not.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

MAX_SUBJECT = 72
SKIP = 77


def git(repo, *args, check=True):
    return subprocess.run(["git", "-C", repo, *args], capture_output=True, text=True, check=check)


def check(repo, base):
    if shutil.which("git") is None:
        print("git not found: commit subjects not checked")
        return SKIP
    if git(repo, "rev-parse", "--is-inside-work-tree", check=False).returncode != 0:
        print(f"{repo} is no git checkout: commit subjects not checked")
        return SKIP
    if git(repo, "cat-file", "-e", f"{base}^{{commit}}", check=False).returncode != 0:
        print(f"base commit {base} is not in this clone (a shallow clone?): commit subjects not checked")
        return SKIP
    log = git(repo, "log", "--format=%H%x00%s", f"{base}..HEAD").stdout
    failed = 0
    checked = 0
    for line in log.splitlines():
        commit, subject = line.split("\0", 1)
        checked += 1
        if len(subject) > MAX_SUBJECT:
            failed += 1
            print(f"long subject: {commit[:12]} ({len(subject)} characters): {subject}")
    print(f"{checked} commits after {base} checked, {failed} with a subject longer than {MAX_SUBJECT} characters")
    return 1 if failed else 0


def plant():
    with tempfile.TemporaryDirectory() as repo:
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid")

        def commit(message):
            subprocess.run(["git", "-C", repo, "commit", "-q", "--allow-empty", "-m", message], env=env, check=True)

        subprocess.run(["git", "init", "-q", repo], check=True)
        commit("Old planted subject that is longer than seventy-two characters, before the base")
        base = git(repo, "rev-parse", "HEAD").stdout.strip()
        commit("A short subject\n\nwith a body that may be as long as it likes, far beyond seventy-two characters")
        commit("New planted subject that is longer than seventy-two characters, after the base")
        commit("Merge branch 'h-arch'")
        result = check(repo, base)
        print(f"missing base: {check(repo, '0' * 40)}")
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", default=".")
    parser.add_argument("--base")
    parser.add_argument("--plant", action="store_true")
    args = parser.parse_args()
    if args.plant:
        return plant()
    return check(args.repo, args.base)


if __name__ == "__main__":
    sys.exit(main())
