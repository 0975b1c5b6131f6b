#!/bin/sh
# One task of a job array on a cluster scheduler: takes line N of
# values.txt, N being the task's number (SLURM_ARRAY_TASK_ID, PBS_ARRAY_INDEX
# or SGE_TASK_ID, counted from 1), and runs that session into OUTDIR.
#   sbatch --array=1-6 slurm-task.sh OUTDIR
#SBATCH --job-name=veskal-sweep
#SBATCH --ntasks=1
#SBATCH --time=00:05:00
set -e
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
# SLURM runs a copy of the script from its own spool folder: the scripts
# are then in the folder the job was submitted from.
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$here/run-one.sh" ] || here=${SLURM_SUBMIT_DIR:?"run-one.sh not found"}
n=${SLURM_ARRAY_TASK_ID:-${PBS_ARRAY_INDEX:-${SGE_TASK_ID:-}}}
[ -n "$n" ] || { echo "$0: no array task number in the environment" >&2; exit 2; }
value=$(sed -n "${n}p" "$here/values.txt")
[ -n "$value" ] || { echo "$0: values.txt has no line $n" >&2; exit 2; }
exec "$here/run-one.sh" "$value" "$1"
