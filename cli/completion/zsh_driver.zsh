# SPDX-License-Identifier: MIT
# Completes command lines in an interactive zsh on a pseudo-terminal, with
# the completion function found in the folder FPATH_DIR, and prints the
# candidates of each line on one line of its own (sorted, blank-separated).
#   zsh -f zsh_driver.zsh FPATH_DIR < lines
# Each line of standard input is one command line, the cursor at its end.
# Used by completion_zsh_test.sh.
zmodload zsh/zpty || exit 1
local fpath_dir=$1
local setup=$(mktemp) || exit 1
trap 'rm -f $setup' EXIT

# The shell under test: compinit with the folder under test first in fpath,
# and compadd wrapped so that each candidate it adds is printed between
# "<<" and ">>" (with the folder prefix of -p, as the user sees it), and
# "<<done>>" after each completion (Tab runs both). (The markers are printed with quotes
# inside, so that the echo of a typed command never matches them.)
cat >$setup <<SETUP
PS1='' PROMPT='' RPROMPT=''
unsetopt beep
fpath=($fpath_dir \$fpath)
autoload -Uz compinit && compinit -u -D
zstyle ':completion:*' menu no
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a __hits __p
  zparseopts -E p:=__p
  builtin compadd -A __hits "\$@"
  local h
  for h in \$__hits; do print -r -- "<<"\${__p[2]}\$h">>"; done
  builtin compadd "\$@"
}
__complete_and_mark() {
  zle complete-word
  print -r -- '<<'done'>>'
}
zle -N __complete_and_mark
bindkey '^I' __complete_and_mark
SETUP

local out
zpty shell 'zsh -f -i'
zpty -w shell "source $setup; print -r -- '<<'ready'>>'"
zpty -r -m shell out '*<<ready>>*' || exit 1

local line
local -a hits
while IFS= read -r line; do
  zpty -w -n shell "$line"$'\t'
  zpty -r -m shell out '*<<done>>*' || exit 1
  hits=(${(f)out//$'\r'/})
  hits=(${(M)hits:#*<<*>>*})
  hits=(${${hits#*<<}%>>*})
  hits=(${hits:#done})
  print -r -- ${(ou)hits}
  # Empty the command line for the next one.
  zpty -w -n shell $'\C-u'
done
zpty -d shell
