#pragma once
// The Couchbase window's "Create Bucket" page: the rows of a new bucket as a
// two-column property view, with "Create new bucket" and "Cancel changes".
#include "documentstores/couchbase/bucket_admin.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kelvara {

class BucketFormPage : public QWidget {
    Q_OBJECT
public:
    explicit BucketFormPage(QWidget *parent = nullptr);

    // Every row back to its default.
    void reset();
    // The rows as typed.
    NewBucketForm form() const;
    // "None" empties and locks the password rows and frees the proxy port;
    // "Sasl" does the opposite.
    void authTypeChanged();

    QLineEdit *nameEdit() const { return vgNewBucketName_; }
    QComboBox *typeBox() const { return vgNewBucketType_; }
    QComboBox *authTypeBox() const { return vgNewBucketAuthType_; }
    QLineEdit *passwordEdit() const { return vgNewBucketPwd1_; }
    QLineEdit *repeatPasswordEdit() const { return vgNewBucketPwd2_; }
    QCheckBox *flushEnabledBox() const { return vgNewBucketFlushEnabled_; }
    QSpinBox *proxyPortEdit() const { return vgNewBucketProxyPort_; }
    QSpinBox *ramEdit() const { return vgNewBucketRAM_; }
    QCheckBox *replicaIndexBox() const { return vgNewBucketReplicaInd_; }
    QSpinBox *replicaNumberEdit() const { return vgNewBucketReplicaNum_; }
    QSpinBox *threadsEdit() const { return vgNewBucketThreadsNum_; }
    QPushButton *applyButton() const { return bCFApply_; }
    QPushButton *cancelButton() const { return bCFCancel_; }

private:
    QLineEdit *vgNewBucketName_, *vgNewBucketPwd1_, *vgNewBucketPwd2_;
    QComboBox *vgNewBucketType_, *vgNewBucketAuthType_;
    QCheckBox *vgNewBucketFlushEnabled_, *vgNewBucketReplicaInd_;
    QSpinBox *vgNewBucketProxyPort_, *vgNewBucketRAM_, *vgNewBucketReplicaNum_, *vgNewBucketThreadsNum_;
    QPushButton *bCFApply_, *bCFCancel_;
};

} // namespace kelvara
