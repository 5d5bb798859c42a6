/*
 * Puts the question to the platform's chain engine and turns its answer into plain values. The
 * last element of the first simple chain stands as the root, and it counts as given when its
 * encoded bytes equal one of the policy's extra roots. Nothing here accepts or refuses a chain.
 */
#include "zepcheck/tls/windows/server_chain.h"

#include <string>

#include "zepcheck/tls/windows/certificate_facts.h"

namespace {

std::string sameBytes(PCCERT_CONTEXT certificate) {
    return std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                       certificate->cbCertEncoded);
}

bool isGiven(PCCERT_CONTEXT certificate, const TlsPolicy& policy) {
    std::string encoded = sameBytes(certificate);
    for (const std::string& given : policy.extraRoots) {
        if (given == encoded) {
            return true;
        }
    }
    return false;
}

}  // namespace

CERT_CHAIN_PARA serverAuthChainPara() {
    // Static because the returned structure still points to it after this function ends.
    static LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    return para;
}

PlatformJudgement judgementOf(PCCERT_CHAIN_CONTEXT chain, const TlsPolicy& policy) {
    PlatformJudgement judgement;
    judgement.chainErrors = chain->TrustStatus.dwErrorStatus;
    judgement.chain = chainElements(chain);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // In a partial chain this is the topmost certificate found, not a true root.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    judgement.rootGiven = isGiven(root, policy);
    judgement.rootSubject = nameText(&root->pCertInfo->Subject);
    judgement.topIssuer = nameText(&root->pCertInfo->Issuer);
    judgement.pinned =
        simple->cElement == 1 && judgement.rootGiven && judgement.chain[0].selfSigned;
    judgement.now = nowText();
    return judgement;
}
