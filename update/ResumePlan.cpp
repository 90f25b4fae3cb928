/*
 * Matches a stored update job against the current list texts and builds the resume plan in three
 * steps: each member is located in the list in job order, the job's stage sizes are rebuilt from
 * its members, and the members not yet served become rows to serve (failed ones only when
 * retryFailed). Every refusal returns at once, with the plan otherwise partly filled.
 */
#include "update/ResumePlan.h"

#include <QSet>

ResumePlan planResume(const HistoryStore::UpdateJob &job, const QStringList &list, bool retryFailed)
{
    ResumePlan plan;
    plan.retryFailed = retryFailed;
    if (job.members.isEmpty()) {
        plan.refusal = QStringLiteral("Обновление (запуск %1) записано без списка своих регистраторов: продолжить его нельзя")
                           .arg(job.jobId);
        return plan;
    }
    // Each member in turn is the next row with its address: a member with no
    // such row was removed from the list, or moved before the one before it.
    std::vector<int> rowOf;
    int from = 0;
    for (const JobMember &member : job.members) {
        // Searching from past the previous match lets an address listed twice in the job take two
        // distinct rows.
        const int row = int(list.indexOf(member.address, from));
        if (row < 0) {
            plan.refusal = list.contains(member.address)
                ? QStringLiteral("Порядок регистраторов обновления (запуск %1) в списке изменился: продолжить его нельзя")
                      .arg(job.jobId)
                : QStringLiteral("Регистратора %1 обновления (запуск %2) больше нет в списке: продолжить его нельзя")
                      .arg(member.address, QString::number(job.jobId));
            return plan;
        }
        rowOf.push_back(row);
        from = row + 1;
    }

    const QSet<QString> served(job.served.cbegin(), job.served.cend());
    const QSet<QString> failed(job.failed.cbegin(), job.failed.cend());
    // Without stages the job is one stage.
    std::map<int, int> sizes;
    for (const JobMember &member : job.members)
        ++sizes[qMax(member.stage, 1)];
    for (const auto &[stage, size] : sizes) {
        // Stages missing in between are padded with zero. For example, member stages 1, 1, 3 give
        // sizes {1:2, 3:1}, then stageSizes [2, 0, 1].
        while (plan.stageSizes.size() < stage - 1)
            plan.stageSizes << 0;
        plan.stageSizes << size;
    }
    for (size_t i = 0; i < rowOf.size(); ++i) {
        const JobMember &member = job.members[qsizetype(i)];
        // Checked before failed, so a member in both sets counts as served only.
        if (served.contains(member.address)) {
            ++plan.served;
            continue;
        }
        if (failed.contains(member.address)) {
            ++plan.failed;
            if (!retryFailed)
                continue;
        }
        plan.rows[rowOf[i]] = qMax(member.stage, 1);
    }
    // No rows left means nothing to resume, either because all were served or because failures
    // were not retried.
    if (plan.rows.empty()) {
        plan.refusal = plan.failed > 0
            ? QStringLiteral("В обновлении (запуск %1) не осталось необработанных регистраторов, неудачных: %2; "
                             "их повторяет продолжение с повтором неудачных")
                  .arg(job.jobId)
                  .arg(plan.failed)
            : QStringLiteral("Все регистраторы обновления (запуск %1) уже обслужены: продолжать нечего").arg(job.jobId);
    }
    return plan;
}
