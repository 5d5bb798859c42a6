#include "zepcheck/tls/windows/revocation_check.h"

#include "zepcheck/net/limits.h"
#include "zepcheck/net/windows/abandonable_worker.h"
#include "zepcheck/tls/windows/server_chain.h"

namespace {

// Revocation is checked on a chain already trusted, by a worker that the check abandons when
// its budget runs out (the platform's own URL timeout does not end a stalled fetch).
const DWORD kRevocationChainFlags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

// What the revocation worker owns: its own references to the certificate and the store, so
// that an abandoned worker reads nothing of the caller's, and its result. The last of the two
// owners to let go frees it (abandonable_worker.h).
struct RevocationJob {
    LONG owners = 2;
    PCCERT_CONTEXT certificate = nullptr;
    HCERTSTORE store = nullptr;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
};

void releaseJob(RevocationJob* job) {
    if (!lastToLetGo(&job->owners)) {
        return;
    }
    if (job->chain != nullptr) {
        CertFreeCertificateChain(job->chain);
    }
    CertFreeCertificateContext(job->certificate);
    CertCloseStore(job->store, 0);
    delete job;
}

DWORD WINAPI revocationWorker(void* argument) {
    auto* job = static_cast<RevocationJob*>(argument);
    CERT_CHAIN_PARA para = serverAuthChainPara();
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (CertGetCertificateChain(nullptr, job->certificate, nullptr, job->store, &para,
                                kRevocationChainFlags, nullptr, &chain)) {
        job->chain = chain;
    }
    releaseJob(job);
    return 0;
}

unsigned revocationBudget(const Deadline& deadline) {
    unsigned remaining = deadline.remaining();
    unsigned left =
        remaining > kRevocationMarginMilliseconds ? remaining - kRevocationMarginMilliseconds : 0;
    return left < kRevocationBudgetMilliseconds ? left : kRevocationBudgetMilliseconds;
}

}  // namespace

CertificateVerdict checkRevocation(PCCERT_CONTEXT certificate, HCERTSTORE store,
                                   const TlsPolicy& policy, const Deadline& deadline,
                                   TlsSummary* summary) {
    CertificateVerdict verdict;
    verdict.accepted = true;
    unsigned budget = revocationBudget(deadline);
    if (budget == 0) {
        // The source is never asked, so it is not said to have kept silent.
        summary->revocation = Revocation::NoTimeLeft;
        return verdict;
    }
    summary->revocationBudgetSeconds = (budget + 999) / 1000;
    summary->revocation = Revocation::TimedOut;
    auto* job = new RevocationJob;
    job->certificate = CertDuplicateCertificateContext(certificate);
    job->store = CertDuplicateStore(store);
    WorkerEnd end = runWithin(revocationWorker, job, budget);
    if (end == WorkerEnd::NotStarted) {
        releaseJob(job);  // the worker's share: it never ran
    } else if (end == WorkerEnd::Finished) {
        summary->revocation = Revocation::Unreachable;  // unless its chain says otherwise
        if (job->chain != nullptr) {
            PlatformJudgement judgement = judgementOf(job->chain, policy);
            summary->revocation = revocationOf(summary->certificate, judgement);
            verdict = judgeRevocation(summary->certificate, judgement);
        }
    }
    releaseJob(job);
    return verdict;
}
